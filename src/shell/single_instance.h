#pragma once
// One running program per user data folder. The running instance holds the data folder's
// lock and owns a name on the session bus; a later start by the user finds the lock taken
// and asks the running instance to show its main window instead of touching the data. A
// program that restarts itself marks the new process, which then waits for the old one to
// let go of the lock.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/instance_lock.h"

namespace quillharbor::shell {

// Set by a restart for the new process: the process id of the one that is ending.
inline constexpr const char* kRestartedFromVariable = "QUILLHARBOR_RESTARTED_FROM";
inline constexpr const char* kInstanceBusName = "com.quillharbor.desktop";
inline constexpr const char* kInstanceObjectPath = "/com/quillharbor/desktop";
inline constexpr const char* kInstanceInterface = "com.quillharbor.desktop.Instance";

// What a start that finds another instance running says.
inline constexpr const char* kAlreadyRunning = "栖羽台已在运行。";

class SingleInstance {
public:
    explicit SingleInstance(InstanceLock lock);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Requests from later starts arrive through the main loop and run `handler` on the main
    // thread; one that came before the handler was set is delivered from the main loop.
    void set_show_handler(std::function<void()> handler);

    // Whether the instance answers on the session bus (no bus, no hand-over).
    bool on_bus() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

struct ClaimTimings {
    std::chrono::milliseconds restart_patience{10000};  // a restarted process waits this long for the lock
    std::chrono::milliseconds handover_patience{3000};  // the running instance may still be taking its bus name
    int show_timeout_ms = 10000;                         // its main loop may still be busy starting
};

struct InstanceClaim {
    std::unique_ptr<SingleInstance> instance;  // set when this process is the one that runs
    int exit_code = 0;                         // otherwise the status the start ends with
};

// Decides whether this process runs the program: takes the lock in `default_dir` (made
// first when missing), or hands the start over to the running instance and ends with 0, or
// reports on the standard error stream (and in a dialog when a display is there) and ends
// with 1. Reads and clears the restart mark of the environment.
InstanceClaim claim_single_instance(const std::string& default_dir, const std::vector<std::string>& arguments,
                                    const ClaimTimings& timings = {});

// Asks the instance on the session bus to show its main window. Empty on success, else the
// failure text.
std::string request_show(const ClaimTimings& timings = {});

}  // namespace quillharbor::shell
