#pragma once
// Plain file helpers for tests that look at what a service wrote.

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

namespace testfiles {

inline std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

inline void write_text(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// Follows links: a link to a missing file does not exist.
inline bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

}  // namespace testfiles
