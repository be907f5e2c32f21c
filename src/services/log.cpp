/*
 * Routes log records from named spdlog loggers, spdlog's default logger and GLib into one HubSink,
 * which formats each line with LineFormatter and appends it to a RotatingFile. log_target makes
 * and caches one logger per name, all sharing the hub. install_log opens the file, swaps it into
 * the hub and then hooks GLib once. Until an install succeeds the hub has no file, so records are
 * dropped. The logger map and the file are guarded by separate mutexes.
 */
#include "services/log.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>
#include <spdlog/sinks/sink.h>
#include <spdlog/spdlog.h>

#include "support/os_error.h"
#include "support/paths.h"
#include "support/utf8.h"

namespace quillharbor::services {
namespace {

using spdlog::level::level_enum;

// critical and err both print ERROR. trace and any other level print TRACE.
std::string_view level_name(level_enum level) {
    switch (level) {
        case level_enum::critical:
        case level_enum::err: return "ERROR";
        case level_enum::warn: return "WARN";
        case level_enum::info: return "INFO";
        case level_enum::debug: return "DEBUG";
        default: return "TRACE";
    }
}

// off is the highest level value, so it is excluded explicitly. For example, debug gives false and
// warn gives true.
bool is_written(level_enum level) { return level >= level_enum::info && level != level_enum::off; }

// The current file plus its rotated predecessors. Lines go out with one write(2) each, so
// nothing waits in a buffer when the process ends or aborts.
class RotatingFile {
public:
    explicit RotatingFile(LogConfig config) : config_(std::move(config)) {}
    RotatingFile(const RotatingFile&) = delete;
    RotatingFile& operator=(const RotatingFile&) = delete;
    ~RotatingFile() {
        if (fd_ >= 0) ::close(fd_);
    }

    // Returns 0 or the errno of the failed open. The starting size comes from fstat, so an
    // existing file's bytes count toward the limit; a failed fstat counts as empty.
    int open_current() {
        std::string path = log_file_path(config_, 0);
        fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd_ < 0) return errno;
        ::fchmod(fd_, 0600);  // a file left by an older run may be readable by others
        struct stat st {};
        size_ = ::fstat(fd_, &st) == 0 ? static_cast<std::size_t>(st.st_size) : 0;
        return 0;
    }

    void write(std::string_view line) {
        std::string shortened;
        // For example, with max_bytes 512000, a 600000-byte record keeps the prefix
        // utf8_prefix_length gives for 511999 bytes, plus a line feed. install_log's check that
        // max_bytes is at least 2 keeps max_bytes - 1 at least 1.
        if (line.size() > config_.max_bytes) {
            // A single record longer than a whole file is cut so the size limit holds.
            std::size_t keep = utf8_prefix_length(line, config_.max_bytes - 1);
            shortened.assign(line.substr(0, keep));
            shortened += '\n';
            line = shortened;
        }
        // After a failed rotation fd_ is -1, so the next line tries to reopen the current file.
        if (fd_ < 0 && open_current() != 0) return;
        // A file that is still empty is never rotated. For example, size 511900 plus a 200-byte
        // line is 512100, which is over 512000, so the file rotates before the write.
        if (size_ > 0 && size_ + line.size() > config_.max_bytes && !rotate()) return;
        // The loop finishes partial writes and retries after EINTR. Any other error drops the rest
        // of the line.
        while (!line.empty()) {
            ssize_t n = ::write(fd_, line.data(), line.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                return;
            }
            size_ += static_cast<std::size_t>(n);
            line.remove_prefix(static_cast<std::size_t>(n));
        }
    }

private:
    // Shifts every file one place back; the oldest is overwritten. When the current file
    // cannot be moved aside the line is dropped rather than letting the file grow.
    bool rotate() {
        ::close(fd_);
        fd_ = -1;
        // With one file kept, the current file is emptied in place instead of renamed. If
        // truncation fails, it is reopened and the line is dropped.
        if (config_.files_kept <= 1) {
            if (::truncate(log_file_path(config_, 0).c_str(), 0) != 0) {
                open_current();
                return false;
            }
        } else {
            // With files_kept 4, the moves are .2 to .3, then .1 to .2, then the current file to
            // .1. Missing files (ENOENT) are ignored. Other failures only stop the rotation at i
            // == 1, where the current file itself would fail to move.
            for (std::size_t i = config_.files_kept - 1; i >= 1; --i) {
                std::string from = log_file_path(config_, i - 1);
                std::string to = log_file_path(config_, i);
                if (::rename(from.c_str(), to.c_str()) != 0 && errno != ENOENT && i == 1) {
                    open_current();
                    return false;
                }
            }
        }
        // Reopening with O_CREAT starts a fresh current file, and size_ is reset from fstat.
        return open_current() == 0;
    }

    LogConfig config_;
    int fd_ = -1;
    std::size_t size_ = 0;
};

// The one sink every logger writes to. It keeps its own formatter and ignores attempts to
// change it, so the line format is the same whichever logger a record comes through.
class HubSink final : public spdlog::sinks::sink {
public:
    void log(const spdlog::details::log_msg& msg) override {
        // Records are filtered and formatted before the lock is taken, so the lock covers only the
        // write.
        if (!is_written(msg.level)) return;
        spdlog::memory_buf_t line;
        formatter_.format(msg, line);
        std::lock_guard lock(mutex_);
        if (file_) file_->write(std::string_view(line.data(), line.size()));
    }
    // Nothing is buffered, since every line is written out directly.
    void flush() override {}
    void set_pattern(const std::string&) override {}
    void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

    void replace(std::unique_ptr<RotatingFile> file) {
        std::lock_guard lock(mutex_);
        // The previous file, if any, is closed by its destructor when it is replaced under the
        // lock.
        file_ = std::move(file);
    }

private:
    LineFormatter formatter_;
    std::mutex mutex_;
    std::unique_ptr<RotatingFile> file_;
};

// Never destroyed: GLib and other threads may still log while static objects are torn down.
struct Registry {
    std::shared_ptr<HubSink> hub = std::make_shared<HubSink>();
    std::mutex mutex;
    // std::less<> allows lookups by string_view without building a std::string first.
    std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
};

Registry& registry() {
    // The registry is allocated with new and never deleted.
    static Registry* instance = new Registry();
    return *instance;
}

std::optional<level_enum> glib_level(GLogLevelFlags flags) {
    // GLib error and critical both map to err; message and info map to info.
    if (flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) return level_enum::err;
    if (flags & G_LOG_LEVEL_WARNING) return level_enum::warn;
    if (flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) return level_enum::info;
    return std::nullopt;  // debug and custom levels
}

void log_glib_record(const char* domain, std::size_t domain_length, level_enum level,
                     std::string_view message) {
    // An absent or empty domain logs under the target "glib".
    std::string_view target = domain && domain_length > 0 ? std::string_view(domain, domain_length) : "glib";
    log_target(target)->log(level, "{}", message);
}

std::string_view field_text(const GLogField& field) {
    if (!field.value) return {};
    const char* text = static_cast<const char*>(field.value);
    // A negative length marks a NUL-terminated value in GLib's structured fields.
    return field.length < 0 ? std::string_view(text) : std::string_view(text, static_cast<std::size_t>(field.length));
}

GLogWriterOutput glib_writer(GLogLevelFlags flags, const GLogField* fields, gsize count, gpointer) {
    auto level = glib_level(flags);
    // Records with no mapped level are reported as handled, so GLib prints nothing for them.
    if (!level) return G_LOG_WRITER_HANDLED;
    std::string_view domain, message;
    for (gsize i = 0; i < count; ++i) {
        // A field with a null key is compared as empty, so it matches neither name.
        std::string_view key = fields[i].key ? fields[i].key : "";
        if (key == "GLIB_DOMAIN") domain = field_text(fields[i]);
        else if (key == "MESSAGE") message = field_text(fields[i]);
    }
    log_glib_record(domain.data(), domain.size(), *level, message);
    return G_LOG_WRITER_HANDLED;
}

void glib_default_handler(const gchar* domain, GLogLevelFlags flags, const gchar* message, gpointer) {
    auto level = glib_level(flags);
    if (!level) return;
    log_glib_record(domain, domain ? std::string_view(domain).size() : 0, *level, message ? message : "");
}

void route_glib_once() {
    static std::once_flag once;
    // call_once keeps a repeated install_log from setting the writer a second time.
    std::call_once(once, [] {
        // GLib allows the writer to be set only once per process.
        g_log_set_writer_func(glib_writer, nullptr, nullptr);
        g_log_set_default_handler(glib_default_handler, nullptr);
        // Stray records through spdlog's default logger land in the file, never on a console.
        spdlog::set_default_logger(log_target("quillharbor_lib"));
    });
}

}  // namespace

void LineFormatter::format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) {
    std::time_t seconds = spdlog::log_clock::to_time_t(msg.time);
    // localtime_r fills a local tm without sharing static storage between threads.
    std::tm local {};
    ::localtime_r(&seconds, &local);
    // For example, a 09:30:00 info record under target "x" gives "[...][09:30:00][INFO][x] text"
    // followed by a line feed.
    fmt::format_to(fmt::appender(dest), "[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}][{}][{}] {}\n",
                   local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                   local.tm_sec, level_name(msg.level), msg.logger_name, msg.payload);
}

// The formatter holds no state, so a clone is just a new instance.
std::unique_ptr<spdlog::formatter> LineFormatter::clone() const { return std::make_unique<LineFormatter>(); }

std::string log_directory(const EnvLookup& env) {
    // If xdg_base_directory yields nothing, the temporary-files folder is used as the state
    // folder.
    const std::string state = xdg_base_directory(env, "XDG_STATE_HOME", ".local/state").value_or(temp_directory(env));
    return join_path(join_path(state, "com.quillharbor.desktop"), "logs");
}

LogConfig default_log_config() {
    LogConfig config;
    config.directory = log_directory(process_environment());
    return config;
}

std::string log_file_path(const LogConfig& config, std::size_t index) {
    std::string name = config.file_stem;
    // For example, index 0 gives "quillharbor.log" and index 2 gives "quillharbor.2.log" with the
    // default settings.
    if (index > 0) name += "." + std::to_string(index);
    name += config.extension;
    return join_path(config.directory, name);
}

Result<void> install_log(const LogConfig& config) {
    // A max_bytes below 2 would break the cut in write, and files_kept 0 would leave no current
    // file, so both are rejected.
    if (config.max_bytes < 2 || config.files_kept < 1) return fail("无法打开日志文件：日志配置无效");
    if (auto made = create_directories(config.directory, 0700); !made) {
        return fail("无法创建日志目录：" + made.error());
    }
    auto file = std::make_unique<RotatingFile>(config);
    if (int err = file->open_current()) return fail("无法打开日志文件：" + os_error_text(err));
    // The file is swapped in only after it opens, so a failed install keeps any file already in
    // use.
    registry().hub->replace(std::move(file));
    route_glib_once();
    return {};
}

std::shared_ptr<spdlog::logger> log_target(std::string_view name) {
    Registry& reg = registry();
    std::lock_guard lock(reg.mutex);
    // An existing logger is returned as it is. The info level is set only when a logger is first
    // created.
    if (auto found = reg.loggers.find(name); found != reg.loggers.end()) return found->second;
    auto logger = std::make_shared<spdlog::logger>(std::string(name), reg.hub);
    logger->set_level(level_enum::info);
    reg.loggers.emplace(std::string(name), logger);
    return logger;
}

void write_startup_line(std::string_view version) {
    // The version is interpolated into a fixed startup message under the library target.
    log_target("quillharbor_lib")->info("栖羽台启动，版本 {}", version);
}

}  // namespace quillharbor::services
