#pragma once
// Where the program lives and how a new version takes its place.
//
// The per-user program folder (by default ~/.local/lib/com.quillharbor.desktop) holds
//   versions/<version>/bin/quillharbor   one folder per installed version
//   current -> versions/<version>        the version that starts next
// and the program is started through current/bin/quillharbor. An update unpacks into
// versions/<version>.partial, flushes it, renames it to versions/<version> and then swaps
// the `current` link in one rename; the version that was running stays beside it.
#include <cstdint>
#include <string>
#include <string_view>

#include "support/result.h"

namespace quillharbor::services::updater {

inline constexpr std::string_view kProgramInPackage = "bin/quillharbor";

struct ProgramFolder {
    std::string root;             // the per-user program folder
    std::string running_version;  // the name of the running version's folder under versions/
};

// The folder the running program belongs to, from its resolved path. Fails for a program
// that runs from elsewhere (a system package, a build tree) or from a folder this user
// cannot write.
Result<ProgramFolder> locate_program_folder(std::string_view executable);

// The path that starts the current version: <root>/current/bin/quillharbor.
std::string launch_path(const ProgramFolder& folder);

// Unpacks the verified package read from `fd` as `version` and makes it the current one.
// On failure the running version stays current and no folder of the new version is left.
// Answers the path that starts the new version.
Result<std::string> install_version(int fd, const ProgramFolder& folder, const std::string& version,
                                    std::uint64_t max_unpacked_bytes);

}  // namespace quillharbor::services::updater
