#pragma once
// A private temporary tree for tests of the data folder: a home with its default data
// directory, helpers to fill folders with data, and fingerprints of what a folder holds.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include "data_directory.h"
#include "support/atomic_file.h"
#include "support/paths.h"
#include "test_files.h"

namespace datatest {

using namespace quillharbor;

// One regular file as a test sees it: its content's SHA-256 (hex) and its mode bits.
struct FileFacts {
    std::string sha256;
    mode_t mode = 0;
    bool operator==(const FileFacts&) const = default;
};

inline std::string hex(const unsigned char* bytes, std::size_t size) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < size; ++i) {
        out += kHex[bytes[i] >> 4];
        out += kHex[bytes[i] & 0xF];
    }
    return out;
}

inline std::string sha256_hex(const std::string& bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    return hex(digest, sizeof digest);
}

// Deterministic bytes that do not compress into sameness.
inline std::string noise(std::size_t size, std::uint64_t seed) {
    std::string out(size, '\0');
    std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    for (std::size_t i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        out[i] = static_cast<char>(x >> 24);
    }
    return out;
}

inline void put(const std::string& file, const std::string& bytes, mode_t mode = 0600) {
    ASSERT_TRUE(create_directories(parent_path(file)).ok()) << file;
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << bytes;
        ASSERT_TRUE(out.good()) << file;
    }
    ASSERT_EQ(::chmod(file.c_str(), mode), 0) << file;
}

inline std::string get(const std::string& file) {
    auto text = read_file(file);
    return text.ok() ? *text : "<unreadable>";
}

inline bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

using testfiles::listing;

// Every entry below `folder`, without following links: relative path -> what it is
// (file content digest and mode, "link -> target", "folder 0755", "other").
inline void walk(const std::string& folder, const std::string& relative, std::map<std::string, std::string>& out) {
    for (const auto& name : listing(folder)) {
        const std::string path = folder + "/" + name;
        const std::string rel = relative.empty() ? name : relative + "/" + name;
        struct stat st {};
        ::lstat(path.c_str(), &st);
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        if (S_ISLNK(st.st_mode)) {
            char target[4096];
            ssize_t n = ::readlink(path.c_str(), target, sizeof target);
            out[rel] = "link -> " + std::string(target, n > 0 ? static_cast<std::size_t>(n) : 0);
        } else if (S_ISDIR(st.st_mode)) {
            out[rel] = std::string("folder ") + mode;
            walk(path, rel, out);
        } else if (S_ISREG(st.st_mode)) {
            out[rel] = sha256_hex(get(path)) + " " + mode;
        } else {
            out[rel] = "other";
        }
    }
}

inline std::map<std::string, std::string> tree(const std::string& folder) {
    std::map<std::string, std::string> out;
    walk(folder, "", out);
    return out;
}

// The part of a tree that is data: the entries of the data entry list and what lies below.
inline std::map<std::string, std::string> data_tree(const std::string& folder) {
    std::map<std::string, std::string> out;
    for (const auto& [path, facts] : tree(folder)) {
        const std::string top = path.substr(0, path.find('/'));
        for (const auto& entry : kDataEntries) {
            if (top == entry.name) out[path] = facts;
        }
    }
    return out;
}

inline EnvLookup env_of(std::map<std::string, std::string> vars) {
    return [vars = std::move(vars)](const char* name) -> std::optional<std::string> {
        auto found = vars.find(name);
        if (found == vars.end()) return std::nullopt;
        return found->second;
    };
}

// A temporary root with a home; the default data directory lies where a start finds it.
class DataFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string base = scratch_base();
        root_ = base.empty() ? testfiles::make_temp_folder("qh-data") : std::string();
        if (!base.empty()) {
            std::string pattern = base + "/qh-data-XXXXXX";
            ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
            root_ = pattern;
        }
        ASSERT_FALSE(root_.empty());
        home_ = root_ + "/home";
        default_dir_ = home_ + "/.local/share/com.quillharbor.desktop";
        env_ = env_of({{"HOME", home_}});
        ASSERT_TRUE(create_directories(default_dir_).ok());
    }
    void TearDown() override {
        // Folders a test made unreadable would stop the clean-up.
        testfiles::remove_tree(root_);
    }

    // Where the temporary root is made; "" for the shared helper's place.
    virtual std::string scratch_base() const { return {}; }

    std::string path(const std::string& relative) const { return root_ + "/" + relative; }
    std::string location_document() const { return default_dir_ + "/data-location.json"; }
    std::string pending_document() const { return default_dir_ + "/data-location.pending.json"; }

    void schedule(const std::string& folder) {
        ASSERT_TRUE(write_location_record(pending_document(), folder).ok());
    }
    void make_active(const std::string& folder) {
        ASSERT_TRUE(create_directories(folder).ok());
        ASSERT_TRUE(write_location_record(location_document(), folder).ok());
    }

    std::string root_;
    std::string home_;
    std::string default_dir_;
    EnvLookup env_;
};

}  // namespace datatest
