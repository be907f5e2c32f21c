// The font configuration of the web view's processes: what fontconfig makes of the requests the
// page's fonts give (fc-pattern applies a configuration's rules without looking at any font), and
// the environment it is handed through.
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "shell/font_config.h"
#include "support/environment.h"

using namespace quillharbor;
namespace fs = std::filesystem;

namespace {

// Runs the command through the shell and gathers its standard output in 256-byte pieces. If popen
// fails, the pointer is null, the loop never runs and the result is empty. `command -v` prints
// nothing for a missing tool, so the empty result below means fc-pattern is absent. pclose is the
// deleter, so the child is waited for when the pipe goes out of scope.
std::string run(const std::string& command) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::string out;
    std::array<char, 256> buffer{};
    while (pipe && fgets(buffer.data(), buffer.size(), pipe.get()) != nullptr) out += buffer.data();
    return out;
}

// Clearing FONTCONFIG_FILE before and after each test keeps a value from the outside or from an
// earlier test from reaching use_cjk_font_config, which leaves a value it finds in place.
class FontConfig : public ::testing::Test {
protected:
    void SetUp() override {
        unsetenv("FONTCONFIG_FILE");
        // The process id in the name keeps two runs of the test binary from sharing one folder.
        folder_ = fs::temp_directory_path() / ("qh-fonts-" + std::to_string(getpid()));
        fs::remove_all(folder_);
    }
    void TearDown() override {
        unsetenv("FONTCONFIG_FILE");
        fs::remove_all(folder_);
    }
    fs::path folder_;
};

TEST_F(FontConfig, AsksForTheRegularFaceOfTheCjkFamilyOnlyWhereThePageAsksForBold) {
    if (run("command -v fc-pattern").empty()) GTEST_SKIP() << "fc-pattern is not installed";
    shell::use_cjk_font_config(folder_.string());
    const char* path = getenv("FONTCONFIG_FILE");
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(fs::path(path), folder_ / "quillharbor-fonts.conf");
    // Masking with perms::all drops the set-id and sticky bits, so only the read/write/execute
    // bits are compared: 0600 for the file and 0700 for the folder below.
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(folder_).permissions() & fs::perms::all, fs::perms::owner_all);
    // Known as the program's own, so that what it opens or restarts does not inherit it.
    const auto own = own_variables();
    // The pair must match both name and value, so the recorded value must be the path just set.
    EXPECT_NE(std::find(own.begin(), own.end(), std::pair<std::string, std::string>{"FONTCONFIG_FILE", path}),
              own.end());

    // fontconfig's weights: 80 regular, 100 medium, 180 demibold, 200 bold, 210 black.
    struct Case {
        const char* request;
        const char* weight;
    };
    // Only the plain CJK sans family is changed: its bold, demibold and black requests come back
    // as regular (80) and medium stays 100. The same bold request for DejaVu Sans and for the Mono
    // CJK family keeps 200, so a family that only shares the name's start is left alone.
    for (const Case& c : {Case{"Noto Sans CJK SC:weight=bold", "80"}, Case{"Noto Sans CJK SC:weight=demibold", "80"},
                          Case{"Noto Sans CJK SC:weight=black", "80"}, Case{"Noto Sans CJK SC:weight=medium", "100"},
                          Case{"Noto Sans CJK SC:weight=regular", "80"}, Case{"DejaVu Sans:weight=bold", "200"},
                          Case{"Noto Sans Mono CJK SC:weight=bold", "200"}}) {
        // With -f '%{weight}' fc-pattern prints the bare number with no newline, so the output
        // compares directly with the expected string.
        const std::string command = std::string("fc-pattern -c '") + c.request + "' -f '%{weight}'";
        EXPECT_EQ(run(command), c.weight) << c.request;
    }
    // The machine's own configuration is in force beside the rule: its generic families resolve.
    EXPECT_NE(run("fc-pattern -c 'sans-serif' -f '%{family}'"), "sans-serif");
}

TEST_F(FontConfig, LeavesAConfigurationTheUserChoseAndAFolderItCannotWrite) {
    setenv("FONTCONFIG_FILE", "/etc/fonts/mine.conf", 1);
    shell::use_cjk_font_config(folder_.string());
    EXPECT_STREQ(getenv("FONTCONFIG_FILE"), "/etc/fonts/mine.conf");
    // With the user's value kept, the folder is not even created.
    EXPECT_FALSE(fs::exists(folder_));

    unsetenv("FONTCONFIG_FILE");
    fs::create_directories(folder_.parent_path());
    { std::FILE* file = std::fopen(folder_.c_str(), "w"); ASSERT_NE(file, nullptr); std::fclose(file); }
    shell::use_cjk_font_config((folder_ / "below-a-file").string());
    EXPECT_EQ(getenv("FONTCONFIG_FILE"), nullptr);
}

TEST_F(FontConfig, WritesTheFileAgainOnlyWhenItIsNotTheRuleAsWrittenPrivately) {
    shell::use_cjk_font_config(folder_.string());
    const fs::path path = folder_ / "quillharbor-fonts.conf";
    struct stat first {};
    ASSERT_EQ(::stat(path.c_str(), &first), 0);
    // The variable is unset between calls because a value already present counts as the user's and
    // would stop the second call.
    unsetenv("FONTCONFIG_FILE");
    shell::use_cjk_font_config(folder_.string());
    struct stat again {};
    ASSERT_EQ(::stat(path.c_str(), &again), 0);
    // The same file, not a new one put in its place.
    EXPECT_EQ(again.st_ino, first.st_ino);
    EXPECT_STREQ(getenv("FONTCONFIG_FILE"), path.c_str());

    struct Case {
        const char* what;
        void (*spoil)(const fs::path&);
    };
    for (const Case& c : {
             Case{"other text", [](const fs::path& p) { std::FILE* f = std::fopen(p.c_str(), "w"); std::fputs("<fontconfig/>", f); std::fclose(f); }},
             Case{"cut short", [](const fs::path& p) { fs::resize_file(p, 10); }},
             Case{"readable by others", [](const fs::path& p) { fs::permissions(p, fs::perms::others_read, fs::perm_options::add); }},
             Case{"a link to the rule", [](const fs::path& p) {
                  // The link points at an identical copy, so the contents and the target's
                  // permissions still match. Only symlink_status below tells this case apart.
                  fs::copy_file(p, p.string() + ".real");
                  fs::remove(p);
                  fs::create_symlink(p.string() + ".real", p);
              }},
         }) {
        c.spoil(path);
        unsetenv("FONTCONFIG_FILE");
        shell::use_cjk_font_config(folder_.string());
        // symlink_status does not follow links, so it fails for the linked case even though status
        // would report a regular file.
        EXPECT_EQ(fs::symlink_status(path).type(), fs::file_type::regular) << c.what;
        EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write)
            << c.what;
        std::FILE* file = std::fopen(path.c_str(), "r");
        ASSERT_NE(file, nullptr) << c.what;
        // The buffer is one byte longer than the rule. A file longer than the rule therefore reads
        // back longer and fails the comparison instead of being cut to size.
        std::string text(shell::cjk_font_config().size() + 1, '\0');
        text.resize(std::fread(text.data(), 1, text.size(), file));
        std::fclose(file);
        EXPECT_EQ(text, shell::cjk_font_config()) << c.what;
    }
}

}  // namespace
