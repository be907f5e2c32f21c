/*
 * Checks write_file_atomic, write_file_atomic_via and read_file in a fresh temporary folder for
 * each test. It covers whole-content replacement, the default mode 0600 or a given mode, and that
 * no sibling file is left behind after success or failure. It also checks that errors carry the
 * system text as "<message> (os error N)". The listing() and mode_of() helpers read the folder and
 * the permission bits after each call.
 */
#include <dirent.h>
#include <fstream>
#include <set>
#include <string>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "test_files.h"

#include "support/atomic_file.h"

using namespace quillharbor;

namespace {

// SetUp makes a new temporary folder and TearDown removes it with everything inside.
class AtomicFile : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = testfiles::make_temp_folder("qh-atomic");
        ASSERT_FALSE(root_.empty());
    }
    void TearDown() override { testfiles::remove_tree(root_); }

    // Lists every entry name in the folder except "." and "..", so any leftover sibling would show
    // up here.
    std::set<std::string> listing() const {
        std::set<std::string> names;
        if (DIR* dir = ::opendir(root_.c_str())) {
            while (dirent* entry = ::readdir(dir)) {
                std::string name = entry->d_name;
                if (name != "." && name != "..") names.insert(name);
            }
            ::closedir(dir);
        }
        return names;
    }
    // Gives only the permission bits, or 0 when stat fails, so a missing file fails every mode
    // check.
    static unsigned mode_of(const std::string& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
    }

    std::string root_;
};

}  // namespace

TEST_F(AtomicFile, ReplacesTheTargetPrivatelyAndLeavesNoSibling) {
    const std::string target = root_ + "/settings.json";
    // The old content is longer than the new "{}", so reading back exactly "{}" shows the file was
    // replaced whole, with no tail left from before.
    std::ofstream(target) << "old content that is longer than the new one";
    ::chmod(target.c_str(), 0644);

    ASSERT_TRUE(write_file_atomic(target, "{}").ok());
    auto back = read_file(target);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(*back, "{}");
    // The target was 0644 before the write, yet it ends as 0600: without a mode argument the old
    // mode is not kept.
    EXPECT_EQ(mode_of(target), 0600u);
    EXPECT_EQ(listing(), std::set<std::string>{"settings.json"});

    // The third argument sets the mode, and empty content is accepted.
    ASSERT_TRUE(write_file_atomic(target, "", 0640).ok());
    EXPECT_EQ(*read_file(target), "");
    EXPECT_EQ(mode_of(target), 0640u);
}

TEST_F(AtomicFile, FailuresCarryTheSystemTextAndLeaveNothingBehind) {
    auto missing_folder = write_file_atomic(root_ + "/missing/file", "x");
    ASSERT_FALSE(missing_folder.ok());
    EXPECT_EQ(missing_folder.error(), "No such file or directory (os error 2)");

    ASSERT_EQ(::mkdir((root_ + "/busy").c_str(), 0700), 0);
    std::ofstream(root_ + "/busy/inside") << "x";
    // The target is a non-empty directory, so replacing it fails with EISDIR, and the listing
    // shows that the sibling was removed as well.
    auto over_folder = write_file_atomic(root_ + "/busy", "x");
    ASSERT_FALSE(over_folder.ok());
    EXPECT_EQ(over_folder.error(), "Is a directory (os error 21)");
    EXPECT_EQ(listing(), std::set<std::string>{"busy"});

    auto unreadable = read_file(root_ + "/nothing-here");
    ASSERT_FALSE(unreadable.ok());
    EXPECT_EQ(unreadable.error(), "No such file or directory (os error 2)");
}

TEST_F(AtomicFile, NamedSiblingReportsEachStep) {
    // Each message is a prefix placed before the error of one step; only the write step's prefix
    // is reached in this test.
    const AtomicWriteMessages messages{"write: ", "replace: ", "sync: "};
    const std::string target = root_ + "/doc.json";
    const std::string sibling = root_ + "/doc.writing";
    // A stale sibling with mode 0666 already sits at the sibling path; the write still succeeds,
    // the target is 0600, and the sibling is gone after the rename.
    std::ofstream(sibling) << "leftover from an earlier attempt";
    ::chmod(sibling.c_str(), 0666);

    ASSERT_TRUE(write_file_atomic_via(target, sibling, "new", messages).ok());
    EXPECT_EQ(*read_file(target), "new");
    EXPECT_EQ(mode_of(target), 0600u);
    EXPECT_EQ(listing(), std::set<std::string>{"doc.json"});

    auto no_folder = write_file_atomic_via(root_ + "/x/doc.json", root_ + "/x/doc.writing", "new", messages);
    ASSERT_FALSE(no_folder.ok());
    EXPECT_EQ(no_folder.error(), "write: No such file or directory (os error 2)");
}
