/*
 * Table-driven checks for the path helpers and for the error text built from an errno value:
 * absolute-path detection, component-wise comparison and prefix tests, joining, and recursive
 * folder creation. The CreateDirectories fixture makes a fresh temporary folder in SetUp and
 * removes the whole tree in TearDown, so each of its tests works only inside its own root_. The
 * failures expected from create_directories have the same shape os_error_text gives, the system
 * message followed by the errno in parentheses.
 */
#include <cerrno>
#include <string>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "test_files.h"

#include "support/os_error.h"
#include "support/paths.h"

using namespace quillharbor;
using namespace std::string_literals;

TEST(OsErrorText, SystemMessageThenCode) {
    // The expected strings pin both the message wording and the errno values 2 and 13 of the
    // platform the test runs on.
    EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
    EXPECT_EQ(os_error_text(EACCES), "Permission denied (os error 13)");
}

TEST(IsAbsolutePath, Table) {
    struct Case {
        std::string path;
        bool absolute;
    };
    // The "s" suffix keeps an embedded NUL inside the std::string; a plain literal would stop at
    // it, so "/home/\0evil" would shrink to "/home/" and count as absolute.
    const Case cases[] = {
        {"/", true},
        {"/home/user/data", true},
        {"//double", true},
        {"", false},
        {"relative", false},
        {"./here", false},
        {"~/data", false},
        {"/home/\0evil"s, false},
        {"\0/x"s, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_absolute_path(c.path), c.absolute) << '"' << c.path << '"';
    }
}

TEST(PathComparison, Table) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
        bool a_starts_with_b;
    };
    // Repeated and trailing slashes and "." components are ignored, while ".." is kept literally,
    // so "/x/other/.." is not the same as "/x" yet still starts with it.
    const Case cases[] = {
        {"/x/data", "/x/data", true, true},
        {"/x/data/", "/x/data", true, true},
        {"/x//data///", "/x/data", true, true},
        {"/x/./data/.", "/x/data", true, true},
        {"/x/data/../data", "/x/data", false, true},  // ".." is never resolved
        {"/x/other/..", "/x", false, true},
        {"/x/Data", "/x/data", false, false},          // letter case counts
        {"/x/data2", "/x/data", false, false},         // whole components only
        {"/x/data/sub", "/x/data", false, true},
        {"/x/data", "/x/data/sub", false, false},
        {"x/data", "/x/data", false, false},           // relative differs from absolute
        {"x/data", "x", false, true},
        {"/", "/", true, true},
        {"/x", "/", false, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(same_path(c.a, c.b), c.same) << c.a << " vs " << c.b;
        EXPECT_EQ(same_path(c.b, c.a), c.same) << c.b << " vs " << c.a;
        // Only one direction is checked here, since a prefix is not symmetric: "/x/data/sub"
        // starts with "/x/data" but not the reverse.
        EXPECT_EQ(path_starts_with(c.a, c.b), c.a_starts_with_b) << c.a << " starts with " << c.b;
    }
}

TEST(JoinPath, Table) {
    struct Case {
        const char* base;
        const char* tail;
        const char* joined;
    };
    // An absolute tail replaces the base, the base's trailing slashes collapse to one separator,
    // and an empty side leaves the other unchanged.
    const Case cases[] = {
        {"/a", "b", "/a/b"},
        {"/a/", "b", "/a/b"},
        {"/a//", "b/c", "/a/b/c"},
        {"/", "b", "/b"},
        {"/a", "/b", "/b"},
        {"", "b", "b"},
        {"/a", "", "/a"},
        {"rel", "b", "rel/b"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(join_path(c.base, c.tail), c.joined) << c.base << " + " << c.tail;
    }
}

class CreateDirectories : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = testfiles::make_temp_folder("qh-paths");
        // Stops the test before any path is built from an empty root_, which would turn "/a/b/c"
        // into a path at the filesystem root.
        ASSERT_FALSE(root_.empty());
    }
    void TearDown() override { testfiles::remove_tree(root_); }
    std::string root_;
};

TEST_F(CreateDirectories, MakesMissingParentsPrivately) {
    std::string deep = root_ + "/a/b/c";
    ASSERT_TRUE(create_directories(deep).ok());
    for (const char* level : {"/a", "/a/b", "/a/b/c"}) {
        struct stat st {};
        ASSERT_EQ(::stat((root_ + level).c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        // Every created level must be 0700, not just the last; masking with 0777 drops the
        // file-type bits from st_mode.
        EXPECT_EQ(st.st_mode & 0777, 0700u) << level;
    }
    EXPECT_TRUE(create_directories(deep).ok()) << "an existing folder is no error";
    EXPECT_TRUE(create_directories(deep + "/").ok());
}

TEST_F(CreateDirectories, FailsWithSystemTextWhenAFileIsInTheWay) {
    std::string file = root_ + "/file";
    std::FILE* f = std::fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);

    // A regular file partway down the path gives ENOTDIR (20), while asking for the file's own
    // path gives EEXIST (17).
    auto under = create_directories(file + "/sub/deeper");
    ASSERT_FALSE(under.ok());
    EXPECT_EQ(under.error(), "Not a directory (os error 20)");

    auto itself = create_directories(file);
    ASSERT_FALSE(itself.ok());
    EXPECT_EQ(itself.error(), "File exists (os error 17)");

    // The path must be refused as a whole, not cut at the NUL and created as root_ + "/x".
    EXPECT_FALSE(create_directories(root_ + "/x\0y"s).ok());
}
