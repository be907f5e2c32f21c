#pragma once
// The hand-over from a version that has just installed an update to the update it starts.
// The old process lets go of the data folder, starts the new one with the write end of a
// pipe and waits: the new process writes one byte once its window shell is up and the data
// folder is locked. When the pipe closes without it (the program would not run, or died on
// the way) or nothing comes in time, the old process makes its own version current again,
// removes the broken one, records why in the program folder and starts itself again.
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>

#include "services/updater/install.h"
#include "support/result.h"

namespace quillharbor::services::updater {

// The descriptor number the started process finds the pipe at.
inline constexpr const char* kStartedPipeVariable = "QUILLHARBOR_STARTED_FD";
inline constexpr int kStartedPipeDescriptor = 3;
// Long enough for a slow machine's first start of a web view; a program that cannot run
// closes the pipe at once and is noticed at once.
inline constexpr std::chrono::seconds kStartPatience{60};

// For the started process, before anything else: the pipe to report on, or -1. The variable
// is cleared and the descriptor kept from the programs this one starts later.
int take_started_pipe();

// Says that this process came up, once; `fd` is -1 afterwards.
void report_started(int& fd);

struct StartFailure {
    enum class Kind { exited, killed_by_signal, silent } kind = Kind::silent;
    int detail = 0;       // the exit status, the signal, or the seconds waited
    std::string version;  // the version that did not start
};

// Waits until `child` reports on `read_fd` that it came up (nothing), ends without it, or
// `patience` passes (then it is killed). Reaps the child when it ended.
std::optional<StartFailure> wait_for_start(int read_fd, pid_t child, std::chrono::milliseconds patience);

// Makes the running version current again, removes the one `current` named and records the
// failure (with that version) in the program folder.
Result<void> roll_back(const ProgramFolder& folder, StartFailure failure);

// The failure recorded by the last roll-back, if any.
std::optional<StartFailure> recorded_start_failure(const std::string& root);
void forget_start_failure(const std::string& root);

}  // namespace quillharbor::services::updater
