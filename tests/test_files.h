#pragma once
// Plain file helpers for tests: the one temporary-folder helper, and reading what a service
// wrote.

#include <dirent.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace testfiles {

// A new private folder "{prefix}-XXXXXX" under $TMPDIR (or /tmp); "" when none can be made.
inline std::string make_temp_folder(const std::string& prefix) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && base[0] == '/' ? base : "/tmp") + "/" + prefix + "-XXXXXX";
    return ::mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
}

// Removes a folder and everything below it, links not followed; folders a test made
// unreadable or unwritable are opened up first.
inline void remove_tree(const std::string& path) {
    if (path.empty()) return;
    ::nftw(path.c_str(), [](const char* name, const struct stat* st, int kind, struct FTW*) {
        if (kind == FTW_D || kind == FTW_DNR) ::chmod(name, (st->st_mode & 07777) | S_IRWXU);
        return 0;
    }, 16, FTW_PHYS);
    ::nftw(path.c_str(), [](const char* name, const struct stat*, int kind, struct FTW*) {
        return (kind == FTW_DP ? ::rmdir(name) : ::unlink(name)) == 0 ? 0 : 0;
    }, 16, FTW_PHYS | FTW_DEPTH);
}

// A temporary folder for the lifetime of the object.
class TempFolder {
public:
    explicit TempFolder(const std::string& prefix = "qh-test") : path_(make_temp_folder(prefix)) {}
    ~TempFolder() { remove_tree(path_); }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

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

// The names in a folder, without "." and "..": empty when it cannot be read.
inline std::set<std::string> listing(const std::string& folder) {
    std::set<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (dirent* entry = ::readdir(dir)) {
            std::string name = entry->d_name;
            if (name != "." && name != "..") names.insert(name);
        }
        ::closedir(dir);
    }
    return names;
}

}  // namespace testfiles
