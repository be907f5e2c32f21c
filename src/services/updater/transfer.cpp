/*
 * Runs HTTPS transfers through the library that transfer_library loads at run time. Each call
 * makes an Easy handle, applies the shared options in configure, and passes a sink to the write
 * callback as its user data. The transfer then runs synchronously. The callbacks fill the sink and
 * abort by returning 0. Callers therefore read the sink's flags before the result code, since an
 * aborted write also ends in a write error. Failures become texts through transfer_failure,
 * check_status or the download's own checks.
 */
#include "services/updater/transfer.h"

#include <unistd.h>

#include <cerrno>

#include "services/updater/transfer_library.h"
#include "support/os_error.h"

namespace quillharbor::services::updater {

namespace {

// Passed as the low-speed limit, which the transfer library measures in bytes per second over the
// stall window.
constexpr long kStallBytesPerWindow = 1024;

// The library's own name must not reach the user's text: it contains "url", which the page
// reads as a configuration problem.
std::string scrubbed(std::string text) {
    // "libcurl" comes before "curl" so it is replaced whole. After each replacement the search
    // resumes past the 20 characters of "the transfer library", so inserted text is never searched
    // again.
    for (const std::string_view name : {"libcurl", "curl", "Curl", "CURL"}) {
        for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at)) {
            text.replace(at, name.size(), "the transfer library");
            at += 20;
        }
    }
    return text;
}

// Owns one handle and frees it when destroyed. It cannot be copied because the handle and the
// address of `error`, which the library writes into during a transfer, must stay with this one
// object.
struct Easy {
    explicit Easy(const TransferLibrary& library) : lib(library), handle(library.easy_init()) {}
    Easy(const Easy&) = delete;
    Easy& operator=(const Easy&) = delete;
    ~Easy() {
        if (handle != nullptr) lib.easy_cleanup(handle);
    }
    template <typename Value>
    void set(CURLoption option, Value value) {
        lib.easy_setopt(handle, option, value);
    }
    template <typename Value>
    void get(CURLINFO info, Value* value) const {
        lib.easy_getinfo(handle, info, value);
    }

    const TransferLibrary& lib;
    CURL* handle;
    char error[CURL_ERROR_SIZE] = {};
};

// Limits the first request and every redirect to https, keeps peer and host checks on, and sets a
// CA file only when one is configured. NOSIGNAL keeps the library from using signals for timeouts
// on these worker threads. FAILONERROR off lets error responses reach the write callback, so their
// status can be reported.
void configure(Easy& easy, const std::string& url, const TransferSettings& settings) {
    easy.set(CURLOPT_URL, url.c_str());
    easy.set(CURLOPT_ERRORBUFFER, easy.error);
    easy.set(CURLOPT_PROTOCOLS_STR, "https");
    easy.set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
    easy.set(CURLOPT_FOLLOWLOCATION, 1L);
    easy.set(CURLOPT_MAXREDIRS, settings.max_redirects);
    easy.set(CURLOPT_SSL_VERIFYPEER, 1L);
    easy.set(CURLOPT_SSL_VERIFYHOST, 2L);
    if (!settings.ca_file.empty()) easy.set(CURLOPT_CAINFO, settings.ca_file.c_str());
    easy.set(CURLOPT_NOSIGNAL, 1L);
    easy.set(CURLOPT_NOPROGRESS, 1L);
    easy.set(CURLOPT_CONNECTTIMEOUT, 30L);
    easy.set(CURLOPT_USERAGENT, "quillharbor-updater");
    easy.set(CURLOPT_FAILONERROR, 0L);
}

// Starts from the library's text for the code. When the error buffer holds a different, more
// specific text, that text is appended. The library's name is then scrubbed out.
std::string detail(const Easy& easy, CURLcode code) {
    std::string text = easy.lib.easy_strerror(code);
    if (easy.error[0] != '\0' && text != easy.error) text += " (" + std::string(easy.error) + ")";
    return scrubbed(text);
}

// The texts the page sorts: "network"/"timed out" for the road to the server, "endpoint" for
// an address that cannot be used, other words for everything else.
Failure transfer_failure(const Easy& easy, CURLcode code, bool for_endpoint) {
    // for_endpoint separates the configured manifest address from a package address taken from the
    // manifest, so a malformed address is blamed on the right one.
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT:
            return fail("request timed out");
        case CURLE_URL_MALFORMAT:
        case CURLE_UNSUPPORTED_PROTOCOL:
            if (for_endpoint) return fail("update endpoint is not a usable https address");
            return fail("the release manifest names a package that is not on an https server");
        default:
            return fail("network error: " + detail(easy, code));
    }
}

// Reads the final response code. 0, meaning no response was recorded, falls outside 200–299 and
// fails like any other non-success status.
Result<void> check_status(Easy& easy) {
    long status = 0;
    easy.get(CURLINFO_RESPONSE_CODE, &status);
    if (status >= 200 && status < 300) return {};
    return fail("network error: the release server answered HTTP " + std::to_string(status));
}

struct DocumentSink {
    std::string body;
    std::size_t cap = 0;
    bool too_large = false;
};

// Returning 0 instead of n makes the library abort; too_large records that the cap caused it. With
// a 1 MiB cap (1,048,576) and 1,040,000 bytes stored, a 16,384-byte chunk would reach 1,056,384
// and is refused.
size_t write_document(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<DocumentSink*>(user);
    const size_t n = size * count;
    if (sink->body.size() + n > sink->cap) {
        sink->too_large = true;
        return 0;
    }
    sink->body.append(data, n);
    return n;
}

// Shared by download_to_file and write_file. It holds the last response code, the bytes written,
// and why a chunk was refused (the cap or a write errno), all read after the transfer.
struct FileSink {
    Easy* easy = nullptr;
    int fd = -1;
    std::uint64_t written = 0;
    std::uint64_t cap = 0;
    bool too_large = false;
    int write_errno = 0;
    bool started = false;
    long status = 0;
    const DownloadEvents* events = nullptr;
};

// Reports the start at most once. The announced length is passed on, or nullopt when the library
// reports -1 for an unknown length.
void announce_start(FileSink& sink) {
    if (sink.started) return;
    sink.started = true;
    curl_off_t length = -1;
    sink.easy->get(CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (sink.events->started) {
        sink.events->started(length >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length))
                                         : std::nullopt);
    }
}

size_t write_file(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<FileSink*>(user);
    const size_t n = size * count;
    // Read before every chunk, so a refused error body leaves its code in the sink for
    // download_to_file to report.
    sink->easy->get(CURLINFO_RESPONSE_CODE, &sink->status);
    // An error page is not the package: stop before storing it.
    if (sink->status < 200 || sink->status >= 300) return 0;
    announce_start(*sink);
    if (sink->written + n > sink->cap) {
        sink->too_large = true;
        return 0;
    }
    size_t done = 0;
    // write may store fewer bytes than asked, so it repeats from where it stopped until the whole
    // chunk is on disk. An interrupted call is retried.
    while (done < n) {
        const ssize_t w = ::write(sink->fd, data + done, n - done);
        if (w < 0) {
            if (errno == EINTR) continue;
            sink->write_errno = errno;
            return 0;
        }
        done += static_cast<size_t>(w);
    }
    sink->written += n;
    if (sink->events->progress) sink->events->progress(n);
    return n;
}

}  // namespace

// Divides max_bytes by 64 KiB, rounds up and adds 60 s. For 200 MiB (209,715,200 bytes) that is
// exactly 3,200 s, giving 3,260 s; one byte more gives 3,261 s.
long download_deadline_seconds(std::uint64_t max_bytes) {
    return static_cast<long>((max_bytes + kSlowestDownloadRate - 1) / kSlowestDownloadRate) + 60;
}

Result<std::string> fetch_document(const std::string& url, const TransferSettings& settings,
                                   std::chrono::milliseconds timeout, std::size_t cap) {
    // An empty address is reported as not configured, before the https test would call it
    // unusable.
    if (url.empty()) return fail("update endpoint not configured");
    if (url.rfind("https://", 0) != 0) return fail("update endpoint is not a usable https address");
    const TransferLibrary* library = transfer_library();
    if (library == nullptr) return fail("the transfer library could not start");
    Easy easy(*library);
    if (easy.handle == nullptr) return fail("the transfer library could not start");
    configure(easy, url, settings);
    DocumentSink sink;
    sink.cap = cap;
    easy.set(CURLOPT_WRITEFUNCTION, write_document);
    easy.set(CURLOPT_WRITEDATA, &sink);
    easy.set(CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    // Lets the library refuse early when the announced length exceeds the cap. Bodies without a
    // length are caught by the sink.
    easy.set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(cap));
    const CURLcode code = library->easy_perform(easy.handle);
    // Tested before the result code, because a refused chunk also ends in a write error. The text
    // rounds down: a 1 MiB cap reads "1024 KiB".
    if (sink.too_large || code == CURLE_FILESIZE_EXCEEDED) {
        return fail("the release manifest is larger than " + std::to_string(cap / 1024) + " KiB");
    }
    if (code != CURLE_OK) return transfer_failure(easy, code, true);
    if (auto status = check_status(easy); !status) return fail(status.error());
    return std::move(sink.body);
}

Result<void> download_to_file(const std::string& url, const TransferSettings& settings,
                              const DownloadLimits& limits, int fd, const DownloadEvents& events) {
    if (url.rfind("https://", 0) != 0) {
        return fail("the release manifest names a package that is not on an https server");
    }
    const TransferLibrary* library = transfer_library();
    if (library == nullptr) return fail("the transfer library could not start");
    Easy easy(*library);
    if (easy.handle == nullptr) return fail("the transfer library could not start");
    configure(easy, url, settings);
    FileSink sink;
    sink.easy = &easy;
    sink.fd = fd;
    sink.cap = limits.max_bytes;
    sink.events = &events;
    easy.set(CURLOPT_WRITEFUNCTION, write_file);
    easy.set(CURLOPT_WRITEDATA, &sink);
    easy.set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_bytes));
    easy.set(CURLOPT_LOW_SPEED_LIMIT, kStallBytesPerWindow);
    easy.set(CURLOPT_LOW_SPEED_TIME, limits.stall_seconds);
    // Zero or a negative value falls back to the deadline computed from max_bytes.
    const long deadline = limits.deadline_seconds > 0 ? limits.deadline_seconds : download_deadline_seconds(limits.max_bytes);
    easy.set(CURLOPT_TIMEOUT, deadline);
    const auto began = std::chrono::steady_clock::now();
    const CURLcode code = library->easy_perform(easy.handle);
    const std::string cap_text = "the update package is larger than the " +
                                 std::to_string(limits.max_bytes / (1024 * 1024)) + " MiB this build accepts";
    // The sink's reasons are tested first, since each of them also surfaces as a write error.
    if (sink.too_large || code == CURLE_FILESIZE_EXCEEDED) return fail(cap_text);
    if (sink.write_errno != 0) return fail("the update package could not be stored: " + os_error_text(sink.write_errno));
    // Both limits end in the same code. A deadline no longer than the stall window always comes first,
    // and the transfer library may end a deadline a little before our own clock reaches it, so a timeout
    // within a second of the deadline counts as the deadline.
    const auto elapsed = std::chrono::steady_clock::now() - began;
    // Example: with a 30 s stall window and a 3,260 s deadline, a timeout after 200 s is a stall,
    // and one after 3,259.5 s is the deadline.
    const bool deadline_ended = deadline <= limits.stall_seconds ||
                                elapsed + std::chrono::seconds(1) >= std::chrono::seconds(deadline);
    if (code == CURLE_OPERATION_TIMEDOUT && deadline_ended) {
        return fail("network error: the download did not finish within " + std::to_string(deadline) + " s");
    }
    if (code == CURLE_OPERATION_TIMEDOUT) {
        return fail("network error: the download stalled (less than 1 KiB in " + std::to_string(limits.stall_seconds) +
                    " s)");
    }
    // A write error with a non-success status means write_file refused an error page, so the
    // status is reported rather than a generic network error.
    if (code == CURLE_WRITE_ERROR && (sink.status < 200 || sink.status >= 300)) {
        return fail("network error: the release server answered HTTP " + std::to_string(sink.status));
    }
    if (code != CURLE_OK) return transfer_failure(easy, code, false);
    // Catches a non-success response with an empty body, for which write_file never ran.
    if (auto status = check_status(easy); !status) return fail(status.error());
    // An empty successful body never called write_file, so the start is announced here. If it
    // already ran, announce_start does nothing.
    announce_start(sink);
    return {};
}

}  // namespace quillharbor::services::updater
