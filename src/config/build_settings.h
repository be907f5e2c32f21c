#pragma once
// Values fixed when the program is built. They are defined in src/build_settings.cpp, which
// each program compiles with its own values: the release program with the cache variables
// of CMakeLists.txt, the update test programs with a loopback server and a test key.
#include <cstdint>

namespace quillharbor::config {

struct BuildSettings {
    const char* version;
    const char* update_endpoint;
    const char* update_public_key;  // base64 of the signing key's two-line text
    const char* update_ca_file;     // empty: the system's certificate authorities
    const char* update_package_kind;
    std::uint64_t update_max_package_bytes;
    long update_stall_seconds;
};

const BuildSettings& build_settings();

}  // namespace quillharbor::config
