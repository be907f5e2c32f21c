#pragma once
// HTTPS transfers for the updater: certificate and host checks always on, https only (also
// after a redirect), caps on size, and failure texts that say what went wrong in words the
// page can sort into "network" and "configuration" problems.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "support/result.h"

namespace quillharbor::services::updater {

struct TransferSettings {
    std::string ca_file;  // empty: the system's trusted authorities
    long max_redirects = 5;
};

// A small document (the release manifest) in memory; fails above `cap` bytes.
Result<std::string> fetch_document(const std::string& url, const TransferSettings& settings,
                                   std::chrono::milliseconds timeout, std::size_t cap);

struct DownloadEvents {
    std::function<void(std::optional<std::uint64_t> content_length)> started;
    std::function<void(std::uint64_t chunk)> progress;
};

// The slowest steady rate a package download is given time for: 64 KiB/s, a poor mobile
// link. Slower than that, the download would hold its thread for hours.
inline constexpr std::uint64_t kSlowestDownloadRate = 64 * 1024;

// The whole download's time limit for a package of at most `max_bytes`: what that takes at
// the slowest rate, plus a minute for connecting and a slow start (3,260 s for 200 MiB).
long download_deadline_seconds(std::uint64_t max_bytes);

struct DownloadLimits {
    std::uint64_t max_bytes = 200ull * 1024 * 1024;
    // Aborts when less than 1 KiB arrives within this many seconds.
    long stall_seconds = 30;
    // Aborts when the whole download takes longer; 0: download_deadline_seconds(max_bytes).
    long deadline_seconds = 0;
};

// Writes the body to the open file `fd` at its current position.
Result<void> download_to_file(const std::string& url, const TransferSettings& settings,
                              const DownloadLimits& limits, int fd, const DownloadEvents& events);

}  // namespace quillharbor::services::updater
