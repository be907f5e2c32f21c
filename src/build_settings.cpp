// Compiled once per program with that program's values (see CMakeLists.txt); kept out of the
// core library so that a test program can bring its own.
#include "config/build_settings.h"

#include "config/version.h"

#ifdef QH_BUILD_SETTINGS_HEADER
#include QH_BUILD_SETTINGS_HEADER
#endif

#ifndef QH_PROGRAM_VERSION
#define QH_PROGRAM_VERSION ::quillharbor::config::kVersion
#endif

namespace quillharbor::config {

const BuildSettings& build_settings() {
    static const BuildSettings settings{
        QH_PROGRAM_VERSION,
        QH_UPDATE_ENDPOINT,
        QH_UPDATE_PUBLIC_KEY,
        QH_UPDATE_CA_FILE,
        QH_UPDATE_PACKAGE_KIND,
        QH_UPDATE_MAX_PACKAGE_BYTES,
        QH_UPDATE_STALL_SECONDS,
    };
    return settings;
}

}  // namespace quillharbor::config
