/*
 * Holds the single-instance lock as an open descriptor. Acquiring opens or creates the lock file
 * and tries a non-blocking flock every 50 ms until the patience runs out. The lock lasts until
 * release or destruction closes the descriptor.
 */
#include "support/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "support/os_error.h"
#include "support/paths.h"

namespace quillharbor {

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
    if (this != &other) {
        // Any lock this object already holds is dropped before it takes over the other's
        // descriptor, and the source is left empty, so no descriptor is closed twice.
        release();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

InstanceLock::~InstanceLock() { release(); }

void InstanceLock::release() {
    if (fd_ >= 0) ::close(fd_);  // closing the only descriptor drops the lock
    fd_ = -1;
}

Result<std::optional<InstanceLock>> acquire_instance_lock(const std::string& folder,
                                                          std::chrono::milliseconds patience) {
    const std::string path = join_path(folder, kInstanceLockName);
    const std::string failed = "无法锁定 " + path + "：";
    if (path.find('\0') != std::string::npos) return fail(failed + os_error_text(EINVAL));
    // Close-on-exec: a program the user starts from here must not keep the lock alive after
    // this process ends.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0) return fail(failed + os_error_text(errno));

    constexpr auto kPoll = std::chrono::milliseconds(50);
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (true) {
        // The lock is taken without blocking, so the loop's deadline bounds the wait; with a
        // patience of zero the first EWOULDBLOCK already meets the deadline and exactly one try is
        // made.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return std::optional<InstanceLock>(InstanceLock(fd));
        const int err = errno;
        if (err == EINTR) continue;
        if (err != EWOULDBLOCK) {
            ::close(fd);
            return fail(failed + os_error_text(err));
        }
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(kPoll);
    }
    ::close(fd);
    // An empty optional is not a failure: it means another process still held the lock when the
    // patience ran out.
    return std::optional<InstanceLock>();
}

}  // namespace quillharbor
