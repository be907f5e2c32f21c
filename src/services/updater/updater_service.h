#pragma once
// The updater service: "check" reads the release manifest, "download_and_install" fetches
// the offered package, checks its signature and installs it beside the running version.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "ports/shell.h"
#include "services/service.h"
#include "support/result.h"

namespace quillharbor::services::updater {

struct UpdaterSettings {
    std::string endpoint;
    std::string public_key;  // base64 of the two-line key text
    std::string ca_file;     // empty: the system's authorities
    std::string package_kind = "tar.gz";
    std::uint64_t max_package_bytes = 200ull * 1024 * 1024;
    long stall_seconds = 30;
    std::string running_version;
};

// The resolved path of the running program file.
Result<std::string> running_executable();

// The path that starts the installed program: the `current` link's program when this one
// runs from a per-user program folder, else the running file itself. For entries that
// start the program later (start at log-on), so that they follow updates.
Result<std::string> stable_program_path();

using ExecutableLocator = std::function<Result<std::string>()>;

// check {timeout?: ms}                      → null | {version, body?, date, currentVersion, rawJson, rid}
// download_and_install {rid, channel?}       → null once the new version is installed; the
//   channel gets {event: "Started", data: {contentLength?}}, {event: "Progress", data:
//   {chunkLength}} and {event: "Finished"}; the next restart starts the new version.
const ServiceDeclaration& updater_declaration();
std::shared_ptr<Service> make_updater_service(ports::Channels& channels, ports::Lifecycle& lifecycle,
                                              UpdaterSettings settings, ExecutableLocator locate = running_executable);

}  // namespace quillharbor::services::updater
