#pragma once
// The core's log: one file in the per-user log folder, rotated by size, shared by every
// source of records (own code, GLib and everything built on it). Each source writes under a
// target name; a line reads "[2024-05-01][09:30:00][INFO][target] message" in local time.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include <spdlog/formatter.h>
#include <spdlog/logger.h>

#include "support/environment.h"
#include "support/result.h"

namespace quillharbor::services {

struct LogConfig {
    std::string directory;
    std::string file_stem = "quillharbor";
    std::string extension = ".log";
    std::size_t max_bytes = 512000;  // a file never grows beyond this
    std::size_t files_kept = 4;      // the current file included
};

// $XDG_STATE_HOME (or $HOME/.local/state, or the temporary-files folder) followed by
// "com.quillharbor.desktop/logs".
std::string log_directory(const EnvLookup& env);

// The configuration the program runs with: the defaults in the folder of log_directory.
LogConfig default_log_config();

// The file of a configuration: index 0 is the file being written, 1 the newest rotated one,
// and so on ("quillharbor.log", "quillharbor.1.log", ...). Every name keeps the extension.
std::string log_file_path(const LogConfig& config, std::size_t index);

// Opens (creating it privately when missing) the log file and sends every target there. May
// be called again to switch to another configuration; records before the first call are
// dropped. GLib's records are routed into the log from the first call on.
Result<void> install_log(const LogConfig& config);

// The logger of a target, made on first use. Records below Info are never written,
// whatever level a caller sets on the logger.
std::shared_ptr<spdlog::logger> log_target(std::string_view name);

// The one line the core writes per start.
void write_startup_line(std::string_view version);

// Formats a record as one log line, ending in a line feed.
class LineFormatter final : public spdlog::formatter {
public:
    void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override;
    std::unique_ptr<spdlog::formatter> clone() const override;
};

}  // namespace quillharbor::services
