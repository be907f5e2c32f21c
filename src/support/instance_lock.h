#pragma once
// One running program per data folder: the process holds an exclusive lock on a file in the
// default data directory for as long as it runs. The system drops the lock when the process
// ends, however it ends, so a crash never leaves a stale lock behind.
#include <chrono>
#include <optional>
#include <string>

#include "support/result.h"

namespace quillharbor {

inline constexpr const char* kInstanceLockName = "quillharbor.lock";

class InstanceLock {
public:
    InstanceLock() = default;
    explicit InstanceLock(int fd) : fd_(fd) {}
    InstanceLock(InstanceLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    InstanceLock& operator=(InstanceLock&& other) noexcept;
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;
    ~InstanceLock();

    bool held() const { return fd_ >= 0; }
    void release();

private:
    int fd_ = -1;
};

// Takes the lock file in `folder` (which must exist), trying again until `patience` has
// passed while another process holds it. Nothing when it stayed taken; a failure text
// ("无法锁定 {path}：{error}") when the file cannot be opened or locked.
Result<std::optional<InstanceLock>> acquire_instance_lock(const std::string& folder,
                                                          std::chrono::milliseconds patience);

}  // namespace quillharbor
