/*
 * Carries out both sides of the start-up hand-over between an updating process and the version it
 * launches. The launched process takes the pipe from its environment with take_started_pipe and
 * writes one byte through report_started, while the launcher blocks in wait_for_start, which kills
 * and reaps a child that ends or stays silent and turns its end into a StartFailure. On failure
 * roll_back points `current` at the running version again, removes the version folder the link
 * named and writes a three-line record that recorded_start_failure parses back and
 * forget_start_failure deletes.
 */
#include "services/updater/handover.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "support/atomic_file.h"
#include "support/os_error.h"
#include "support/paths.h"

namespace quillharbor::services::updater {

namespace {

using Clock = std::chrono::steady_clock;

// The record sits in the program folder's root, beside the `current` link.
constexpr const char* kRecordName = "update-failed";

std::string record_path(const std::string& root) { return join_path(root, kRecordName); }

// These three words form the record's second line; recorded_start_failure maps the same words
// back, so both must change together.
const char* kind_word(StartFailure::Kind kind) {
    switch (kind) {
        case StartFailure::Kind::exited:
            return "exited";
        case StartFailure::Kind::killed_by_signal:
            return "signal";
        default:
            return "silent";
    }
}

// Blocks until the child ends, retrying interrupted waits. When waitpid fails or the status is
// neither an exit nor a signal, the answer keeps the default kind silent with detail 0; it is
// never nullopt.
std::optional<StartFailure> ended(pid_t child) {
    int status = 0;
    pid_t got;
    do {
        got = ::waitpid(child, &status, 0);
    } while (got < 0 && errno == EINTR);
    StartFailure failure;
    if (got == child && WIFEXITED(status)) {
        failure.kind = StartFailure::Kind::exited;
        failure.detail = WEXITSTATUS(status);
    } else if (got == child && WIFSIGNALED(status)) {
        failure.kind = StartFailure::Kind::killed_by_signal;
        failure.detail = WTERMSIG(status);
    }
    return failure;
}

}  // namespace

// Accepts the pipe only when the variable reads exactly "3" and descriptor 3 is a FIFO; any other
// value gives -1, so no other kind of descriptor is written to.
int take_started_pipe() {
    const char* value = std::getenv(kStartedPipeVariable);
    if (value == nullptr) return -1;
    // Copied before unsetenv, which may invalidate the pointer getenv returned; the variable is
    // removed even when its value is then rejected.
    const std::string text(value);
    ::unsetenv(kStartedPipeVariable);
    if (text != std::to_string(kStartedPipeDescriptor)) return -1;
    const int fd = kStartedPipeDescriptor;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) return -1;
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    return fd;
}

// Writes one '1' byte, retrying interrupted writes, and closes the descriptor whether or not the
// write succeeded; -1 afterwards makes a second call do nothing.
void report_started(int& fd) {
    if (fd < 0) return;
    const char up = '1';
    ssize_t n;
    do {
        n = ::write(fd, &up, 1);
    } while (n < 0 && errno == EINTR);
    ::close(fd);
    fd = -1;
}

// The time left is recomputed from a steady clock on each pass, so interrupted polls do not
// stretch the wait. Any byte means started (nullopt); end of file or a read error means the child
// ended or dropped its end.
std::optional<StartFailure> wait_for_start(int read_fd, pid_t child, std::chrono::milliseconds patience) {
    const auto deadline = Clock::now() + patience;
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) break;
        pollfd watch{read_fd, POLLIN, 0};
        // Polls in slices of at most a second: with 2500 ms left the slices are 1000, 1000 and 500
        // ms.
        const int ready = ::poll(&watch, 1, static_cast<int>(std::min<long long>(left, 1000)));
        if (ready < 0 && errno == EINTR) continue;
        // A poll that timed out loops back to recompute the time left and leaves once it reaches
        // zero.
        if (ready <= 0) continue;
        char byte = 0;
        ssize_t n;
        do {
            n = ::read(read_fd, &byte, 1);
        } while (n < 0 && errno == EINTR);
        // The byte's value is not checked; any single byte counts as started.
        if (n == 1) return std::nullopt;
        // The pipe closed unannounced: the program ended, or shut its end and so can never
        // say it is up. A dead child keeps its status; a live one is ended first.
        ::kill(child, SIGKILL);
        return ended(child);
    }
    ::kill(child, SIGKILL);
    (void)ended(child);
    // The detail is the patience in whole seconds: kStartPatience gives 60, and 1500 ms would give
    // 1.
    StartFailure failure;
    failure.kind = StartFailure::Kind::silent;
    failure.detail = static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(patience).count());
    return failure;
}

// Reads where `current` points to learn the version that failed, replaces the link, removes that
// version's folder and records the failure.
Result<void> roll_back(const ProgramFolder& folder, StartFailure failure) {
    const std::string current = join_path(folder.root, "current");
    std::error_code error;
    const std::string target = std::filesystem::read_symlink(current, error).string();
    // Drops the nine characters of "versions/": a link to "versions/0.3.0" gives "0.3.0"; a link
    // in any other form gives an empty name, and then no folder is removed.
    const std::string broken = target.rfind("versions/", 0) == 0 ? target.substr(9) : std::string();
    // A version the caller already put into the failure wins over the one read from the link.
    if (failure.version.empty()) failure.version = broken;

    // A leftover temporary link is removed first, because symlink fails on an existing path; the
    // rename then replaces `current` in one step.
    const std::string next_link = join_path(folder.root, ".current.next");
    ::unlink(next_link.c_str());
    if (::symlink(("versions/" + folder.running_version).c_str(), next_link.c_str()) != 0 ||
        ::rename(next_link.c_str(), current.c_str()) != 0) {
        // errno is saved before the unlink below can change it.
        const int err = errno;
        ::unlink(next_link.c_str());
        return fail("the version that did not start could not be replaced: " + os_error_text(err));
    }
    // Only a single path component other than the running version is removed, so remove_all stays
    // inside versions/.
    if (!broken.empty() && broken != folder.running_version && broken.find('/') == std::string::npos &&
        broken != "." && broken != "..") {
        std::filesystem::remove_all(join_path(join_path(folder.root, "versions"), broken), error);
    }
    // The record reads, for example, "0.3.0\nexited\n127\n": version, kind word and detail, one
    // per line.
    std::ostringstream record;
    record << failure.version << '\n' << kind_word(failure.kind) << '\n' << failure.detail << '\n';
    return write_file_atomic(record_path(folder.root), record.str());
}

// Any record that does not parse gives nothing: fewer than three lines, an unknown kind word, or a
// detail that is not a whole decimal number.
std::optional<StartFailure> recorded_start_failure(const std::string& root) {
    auto text = read_file(record_path(root), 1024);
    if (!text) return std::nullopt;
    std::istringstream lines(*text);
    std::string version;
    std::string kind;
    std::string detail;
    if (!std::getline(lines, version) || !std::getline(lines, kind) || !std::getline(lines, detail)) return std::nullopt;
    StartFailure failure;
    failure.version = version;
    if (kind == "exited") failure.kind = StartFailure::Kind::exited;
    else if (kind == "signal") failure.kind = StartFailure::Kind::killed_by_signal;
    else if (kind == "silent") failure.kind = StartFailure::Kind::silent;
    else return std::nullopt;
    char* end = nullptr;
    const long number = std::strtol(detail.c_str(), &end, 10);
    // "127" is accepted; "12x" leaves `end` at 'x' and is refused, as are an empty detail, a
    // negative one and one above 100000.
    if (detail.empty() || *end != '\0' || number < 0 || number > 100000) return std::nullopt;
    failure.detail = static_cast<int>(number);
    return failure;
}

// The unlink result is ignored, so a missing record is fine.
void forget_start_failure(const std::string& root) { ::unlink(record_path(root).c_str()); }

}  // namespace quillharbor::services::updater
