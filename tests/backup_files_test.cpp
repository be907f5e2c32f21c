// The backup file and restore-point commands, through the command handler as the page calls
// them: the extension rule, the size limit, what counts as a readable file, atomic private
// writes, and which restore points survive pruning.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/backup_files.h"
#include "data_folder_fixture.h"
#include "commands/all_commands.h"
#include "data_directory.h"
#include "support/file_listing.h"

using namespace quillharbor;
using namespace datatest;
using services::Json;

namespace {

// 52,428,800 is 50 × 1024 × 1024 bytes, the "50 MB" of the messages. Exactly this size is accepted
// for reading, writing and restore points; one byte more is refused.
constexpr std::size_t kLimit = 52'428'800;

// Each test gets a data folder "data" under the test root as the active folder, next to the
// fixture's default folder, and it is created before the test runs.
class BackupFiles : public DataFolderTest {
protected:
    void SetUp() override {
        DataFolderTest::SetUp();
        state_ = DataDirectoryState{path("data"), default_dir_};
        ASSERT_TRUE(create_directories(state_.current_dir).ok());
    }

    // Runs a command through the program's command registry, as the page would. An empty result
    // means the name is not a command of the program, which fails the test and returns a failure
    // outcome.
    services::Outcome call(const std::string& name, const Json& args) {
        commands::CommandContext context{state_, nullptr};
        auto outcome = commands::dispatch_command(commands::program_registry(), name, args, context);
        EXPECT_TRUE(outcome.has_value()) << name;
        return outcome.value_or(services::Outcome::failure("<not an own command>"));
    }
    services::Outcome read(const std::string& file) { return call("read_backup_file", {{"path", file}}); }
    services::Outcome write(const std::string& file, const std::string& content) {
        return call("write_backup_file", {{"path", file}, {"content", content}});
    }

    std::string points() const { return state_.current_dir + "/restore-points"; }

    // Sets a file's last-write time to `seconds` since the epoch.
    static void touch(const std::string& file, std::int64_t seconds) {
        // Sets both the access time and the modification time; with AT_SYMLINK_NOFOLLOW a link
        // gets its own times, not those of its target.
        struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << file;
    }

    static std::chrono::system_clock::time_point at(std::int64_t seconds) {
        return std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
    }

    DataDirectoryState state_;
};

// The final name must end in the lowercase ".qhbbackup" with something before it: "..qhbbackup"
// passes, while ".qhbbackup" and other casings fail. Write refuses before creating anything, and
// read refuses even a file that exists.
TEST_F(BackupFiles, BothFileCommandsApplyTheExtensionRule) {
    struct Case {
        std::string name;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"backup.qhbbackup", true},
        {"栖羽台-2026-12-16.qhbbackup", true},
        {"..qhbbackup", true},  // the name before the last dot is ".", so the extension is there
        {".qhbbackup", false},  // a hidden name without an extension
        {"backup.QHBBACKUP", false},
        {"backup.Qhbbackup", false},
        {"backup.qhbbackup.txt", false},
        {"backup", false},
        {"backup.", false},
        {"backup.\xff\xfe", false},
    };
    for (const auto& c : cases) {
        const std::string file = path(c.name);
        const auto written = write(file, "{}");
        EXPECT_EQ(written.ok, c.accepted) << c.name << ": " << written.error;
        if (!c.accepted) {
            EXPECT_EQ(written.error, "备份文件扩展名必须是 .qhbbackup") << c.name;
            EXPECT_FALSE(datatest::exists(file)) << c.name;
            // The refused name is now created directly, so read's refusal below comes from the
            // name and not from a missing file.
            put(file, "{}");
        }
        const auto text = read(file);
        EXPECT_EQ(text.ok, c.accepted) << c.name << ": " << text.error;
        if (c.accepted) {
            EXPECT_EQ(text.value, "{}") << c.name;
        } else {
            EXPECT_EQ(text.error, "请选择 .qhbbackup 备份文件") << c.name;
        }
    }
    // The rule looks at the final name only, also behind a folder with the extension.
    EXPECT_EQ(read(path("folder.qhbbackup/backup")).error, "请选择 .qhbbackup 备份文件");
}

TEST_F(BackupFiles, ReadRefusesWhatIsNotASmallRegularUtf8File) {
    const std::string at_limit = path("at-limit.qhbbackup");
    const std::string over = path("over.qhbbackup");
    put(at_limit, std::string(kLimit, 'a'));
    put(over, std::string(kLimit + 1, 'a'));
    put(path("latin1.qhbbackup"), "caf\xe9");
    put(path("utf16.qhbbackup"), std::string("\xff\xfe{\0}\0", 6));
    // These bytes encode a UTF-16 surrogate, which is invalid in UTF-8.
    put(path("surrogate.qhbbackup"), "\xed\xa0\x80");
    ASSERT_TRUE(create_directories(path("folder.qhbbackup")).ok());
    // A FIFO and a symlink to the at-limit file complete the set of file kinds tested.
    ASSERT_EQ(::mkfifo(path("pipe.qhbbackup").c_str(), 0600), 0);
    ASSERT_EQ(::symlink(at_limit.c_str(), path("link.qhbbackup").c_str()), 0);

    const auto whole = read(at_limit);
    ASSERT_TRUE(whole.ok) << whole.error;
    EXPECT_EQ(whole.value.get<std::string>().size(), kLimit);
    // A link is followed, like the file dialog's choice would be.
    EXPECT_TRUE(read(path("link.qhbbackup")).ok);

    struct Case {
        std::string name;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"over.qhbbackup", "备份文件超过 50 MB，已拒绝读取"},
        {"missing.qhbbackup", "无法读取备份文件：No such file or directory (os error 2)"},
        {"latin1.qhbbackup", "备份文件不是有效的 UTF-8 文本：文件含有无效的字节序列"},
        {"utf16.qhbbackup", "备份文件不是有效的 UTF-8 文本：文件含有无效的字节序列"},
        {"surrogate.qhbbackup", "备份文件不是有效的 UTF-8 文本：文件含有无效的字节序列"},
        {"folder.qhbbackup", "备份文件不是有效的 UTF-8 文本：Is a directory (os error 21)"},
        // Without a writer a FIFO would block the window for good.
        {"pipe.qhbbackup", "无法读取备份文件：所选路径不是普通文件"},
    };
    for (const auto& c : cases) {
        const auto outcome = read(path(c.name));
        EXPECT_FALSE(outcome.ok) << c.name;
        EXPECT_EQ(outcome.error, c.error) << c.name;
    }

    // The system would cut the path at the NUL and read another file.
    put(path("a"), "{}");
    // The name has a NUL inside it; the command fails with EINVAL instead of reading "a", which
    // holds valid content.
    const auto nul = read(path("a") + std::string(1, '\0') + ".qhbbackup");
    EXPECT_EQ(nul.error, "无法读取备份文件：Invalid argument (os error 22)");
}

// A new file is created as 0600, but a file that already exists keeps its own mode (0644 here);
// the listing shows that no sibling is left.
TEST_F(BackupFiles, WriteReplacesTheFileWholeAndKeepsItsMode) {
    const std::string file = path("backup.qhbbackup");
    ASSERT_TRUE(write(file, "first backup").ok);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    put(file, "old backup", 0644);
    ASSERT_TRUE(write(file, "new backup").ok);
    EXPECT_EQ(get(file), "new backup");
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(listing(root_), (std::set<std::string>{"backup.qhbbackup", "data", "home"}));

    const auto missing_folder = write(path("nowhere/backup.qhbbackup"), "x");
    EXPECT_EQ(missing_folder.error, "无法写入备份文件：No such file or directory (os error 2)");

    // A backup the restore could never read back is refused before anything is written.
    const auto too_large = write(file, std::string(kLimit + 1, 'a'));
    EXPECT_EQ(too_large.error, "备份内容超过 50 MB，无法保存为可恢复的备份文件");
    EXPECT_TRUE(write(file, std::string(kLimit, 'a')).ok);
    ASSERT_TRUE(write(file, "new backup").ok);

    EXPECT_EQ(write(path("a") + std::string(1, '\0') + ".qhbbackup", "x").error,
              "无法写入备份文件：Invalid argument (os error 22)");
}

TEST_F(BackupFiles, AWriteThatFailsHalfWayLeavesTheEarlierBackup) {
    const std::string file = path("backup.qhbbackup");
    put(file, "earlier backup");
    // The disk "fills" after 4 KiB: the sibling's write fails part-way.
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto* previous = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const auto outcome = write(file, std::string(100000, 'b'));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, previous);

    // The 100,000-byte write fails part-way, yet the earlier content and the folder listing stay
    // exactly as they were.
    EXPECT_EQ(outcome.error, "无法写入备份文件：File too large (os error 27)");
    EXPECT_EQ(get(file), "earlier backup");
    EXPECT_EQ(listing(root_), (std::set<std::string>{"backup.qhbbackup", "data", "home"}));
}

TEST_F(BackupFiles, RestorePointIsNamedBySecondsAndWrittenPrivately) {
    // The file name uses whole seconds, so 1,765,000,000 s plus 999 ms gives
    // "恢复前-1765000000.qhbbackup"; the file is 0600 and the folder 0700.
    auto outcome = commands::write_restore_point(state_, "sealed", at(1'765'000'000) + std::chrono::milliseconds(999));
    ASSERT_TRUE(outcome.ok) << outcome.error;
    const std::string expected = points() + "/恢复前-1765000000.qhbbackup";
    EXPECT_EQ(outcome.value, expected);
    EXPECT_EQ(get(expected), "sealed");
    struct stat st {};
    ASSERT_EQ(::stat(expected.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_EQ(::stat(points().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    // A second one within the same second replaces the first.
    ASSERT_TRUE(commands::write_restore_point(state_, "second", at(1'765'000'000)).ok);
    EXPECT_EQ(listing(points()), (std::set<std::string>{"恢复前-1765000000.qhbbackup"}));
    EXPECT_EQ(get(expected), "second");

    // Through the handler, with the real clock: an absolute path in the active folder.
    const auto live = call("write_restore_point", {{"content", "live"}});
    ASSERT_TRUE(live.ok) << live.error;
    const std::string answered = live.value.get<std::string>();
    EXPECT_EQ(answered.rfind(points() + "/恢复前-", 0), 0u) << answered;
    EXPECT_TRUE(answered.ends_with(".qhbbackup"));
}

TEST_F(BackupFiles, RestorePointRefusals) {
    // Empty or oversized content is refused before the restore-point folder is made.
    EXPECT_EQ(call("write_restore_point", {{"content", ""}}).error, "恢复点内容为空或超过 50 MB");
    EXPECT_EQ(call("write_restore_point", {{"content", std::string(kLimit + 1, 'a')}}).error,
              "恢复点内容为空或超过 50 MB");
    EXPECT_FALSE(datatest::exists(points())) << "refused before the folder is made";

    // A time before the epoch fails with the time conversion's own error; the folder is made by
    // then, but nothing is written into it.
    EXPECT_EQ(commands::write_restore_point(state_, "x", at(-1)).error, "second time provided was later than self");
    EXPECT_EQ(listing(points()), std::set<std::string>{});

    EXPECT_TRUE(commands::write_restore_point(state_, std::string(kLimit, 'a'), at(10)).ok);

    // The active folder path is a regular file, so creating the restore-point folder inside it
    // fails with ENOTDIR.
    DataDirectoryState blocked{path("data/file"), default_dir_};
    put(blocked.current_dir, "not a folder");
    EXPECT_EQ(commands::write_restore_point(blocked, "x", at(10)).error,
              "无法创建恢复点目录：Not a directory (os error 20)");
}

// Removal accepts only a regular file directly in the active folder's restore-points folder whose
// name is "恢复前-", digits and ".qhbbackup". Other names, other folders, ".." segments, relative
// paths, a NUL, a directory and a symlink all get the same refusal; a well-formed name that does
// not exist gets the system error.
TEST_F(BackupFiles, RemovingARestorePointTakesOnlyARestorePointOfTheActiveFolder) {
    const auto written = call("write_restore_point", {{"content", "the data that stayed"}});
    ASSERT_TRUE(written.ok) << written.error;
    const std::string just_written = written.value.get<std::string>();
    put(points() + "/恢复前-100.qhbbackup", "an earlier restore point");
    put(points() + "/mine.qhbbackup", "a backup the user copied here");
    put(points() + "/恢复前-12a.qhbbackup", "x");
    put(points() + "/恢复前-200.QHBBACKUP", "x");
    put(state_.current_dir + "/恢复前-300.qhbbackup", "x");
    put(default_dir_ + "/restore-points/恢复前-400.qhbbackup", "another data folder's");
    ASSERT_EQ(::mkdir((points() + "/恢复前-500.qhbbackup").c_str(), 0700), 0);
    put(path("outside.qhbbackup"), "where a link leads");
    ASSERT_EQ(::symlink(path("outside.qhbbackup").c_str(), (points() + "/恢复前-600.qhbbackup").c_str()), 0);
    const auto before = listing(points());

    const std::string refused = "只能删除恢复点目录中的恢复点";
    struct Case {
        std::string path;
        std::string error;
    } cases[] = {
        {points() + "/mine.qhbbackup", refused},
        {points() + "/恢复前-12a.qhbbackup", refused},
        {points() + "/恢复前-.qhbbackup", refused},
        {points() + "/恢复前-200.QHBBACKUP", refused},
        {state_.current_dir + "/恢复前-300.qhbbackup", refused},
        {default_dir_ + "/restore-points/恢复前-400.qhbbackup", refused},
        {points() + "/../restore-points/恢复前-100.qhbbackup", refused},
        {points() + "/sub/../恢复前-100.qhbbackup", refused},
        {"restore-points/恢复前-100.qhbbackup", refused},
        {points() + "/恢复前-100.qhbbackup" + std::string(1, '\0'), refused},
        {points() + "/恢复前-500.qhbbackup", refused},
        {points() + "/恢复前-600.qhbbackup", refused},
        {points() + "/恢复前-700.qhbbackup", "无法删除恢复点：No such file or directory (os error 2)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(call("remove_restore_point", {{"path", c.path}}).error, c.error) << c.path;
    }
    // After all the refusals the folder, the link's target and the files in other folders are
    // unchanged.
    EXPECT_EQ(listing(points()), before);
    EXPECT_EQ(get(path("outside.qhbbackup")), "where a link leads");
    EXPECT_TRUE(datatest::exists(state_.current_dir + "/恢复前-300.qhbbackup"));
    EXPECT_TRUE(datatest::exists(default_dir_ + "/restore-points/恢复前-400.qhbbackup"));

    const auto removed = call("remove_restore_point", {{"path", just_written}});
    ASSERT_TRUE(removed.ok) << removed.error;
    // A successful removal answers null and takes away only that one file.
    EXPECT_TRUE(removed.value.is_null());
    auto expected = before;
    expected.erase(just_written.substr(just_written.rfind('/') + 1));
    EXPECT_EQ(listing(points()), expected);
}

// Regular files whose names follow the extension rule are counted. The new restore point is always
// kept, and with it only the two newest others by modification time: for example 100, 200 and 300
// plus the new one lose the file at 100.
TEST_F(BackupFiles, PruningKeepsTheNewestThreeAndNeverTheOneJustWritten) {
    struct Case {
        std::string label;
        std::vector<std::pair<std::string, std::int64_t>> present;  // name, last-write seconds
        std::set<std::string> left;                                  // besides the new one
    };
    const std::int64_t now = ::time(nullptr);
    const std::vector<Case> cases = {
        {"three older ones: the oldest goes",
         {{"恢复前-100.qhbbackup", 100}, {"恢复前-200.qhbbackup", 200}, {"恢复前-300.qhbbackup", 300}},
         {"恢复前-200.qhbbackup", "恢复前-300.qhbbackup"}},
        {"fewer than three: nothing goes", {{"恢复前-100.qhbbackup", 100}}, {"恢复前-100.qhbbackup"}},
        {"the clock was set back: older files look newer",
         {{"a.qhbbackup", now + 100000}, {"b.qhbbackup", now + 200000}, {"c.qhbbackup", now + 300000}},
         {"b.qhbbackup", "c.qhbbackup"}},
        {"equal times, later than the new one: two of them stay, and the new one",
         {{"a.qhbbackup", now + 50}, {"b.qhbbackup", now + 50}, {"c.qhbbackup", now + 50}, {"d.qhbbackup", now + 50}},
         {}},
        {"other names are neither counted nor deleted",
         {{"old.QHBBACKUP", 1}, {"notes.txt", 1}, {".qhbbackup", 1}, {"恢复前-5.qhbbackup.part", 1},
          {"恢复前-100.qhbbackup", 100}, {"copied by the user.qhbbackup", 200}},
         {"old.QHBBACKUP", "notes.txt", ".qhbbackup", "恢复前-5.qhbbackup.part", "恢复前-100.qhbbackup",
          "copied by the user.qhbbackup"}},
    };
    for (const auto& c : cases) {
        // The folder is emptied between cases so that files from one case do not affect the next.
        std::system(("rm -rf '" + points() + "'").c_str());
        for (const auto& [name, seconds] : c.present) {
            put(points() + "/" + name, name);
            touch(points() + "/" + name, seconds);
        }
        const auto outcome = commands::write_restore_point(state_, "new", at(now));
        ASSERT_TRUE(outcome.ok) << c.label << ": " << outcome.error;
        const std::string created = file_name(outcome.value.get<std::string>());
        auto left = listing(points());
        EXPECT_EQ(left.erase(created), 1u) << c.label;
        // With four equal times the test checks only that two of them stay, not which two.
        if (c.label.starts_with("equal times")) {
            EXPECT_EQ(left.size(), 2u) << c.label;
        } else {
            EXPECT_EQ(left, c.left) << c.label;
        }
    }
}

// A directory, a symlink and a FIFO with the extension are neither counted nor removed: two
// regular files plus the new one make three, so nothing goes and the link's target is untouched.
TEST_F(BackupFiles, PruningCountsOnlyRegularFiles) {
    ASSERT_TRUE(create_directories(points() + "/folder.qhbbackup").ok());
    put(path("elsewhere.qhbbackup"), "the user's file outside the folder");
    ASSERT_EQ(::symlink(path("elsewhere.qhbbackup").c_str(), (points() + "/link.qhbbackup").c_str()), 0);
    ASSERT_EQ(::mkfifo((points() + "/pipe.qhbbackup").c_str(), 0600), 0);
    put(points() + "/恢复前-100.qhbbackup", "a");
    touch(points() + "/恢复前-100.qhbbackup", 100);
    put(points() + "/恢复前-200.qhbbackup", "b");
    touch(points() + "/恢复前-200.qhbbackup", 200);

    ASSERT_TRUE(commands::write_restore_point(state_, "new", at(1000)).ok);
    EXPECT_EQ(listing(points()), (std::set<std::string>{"folder.qhbbackup", "link.qhbbackup", "pipe.qhbbackup",
                                                         "恢复前-100.qhbbackup", "恢复前-200.qhbbackup",
                                                         "恢复前-1000.qhbbackup"}));
    EXPECT_EQ(get(path("elsewhere.qhbbackup")), "the user's file outside the folder");
}

// Files are ordered by the first time field, then the second ({10,4} before {10,5}); equal times
// keep their input order a1, a2, a3.
TEST(SortByModified, AscendingAndStableForEqualTimes) {
    std::vector<ListedFile> files = {
        {"c", {30, 0}}, {"a1", {10, 5}}, {"b", {20, 0}}, {"a2", {10, 5}}, {"a0", {10, 4}}, {"a3", {10, 5}},
    };
    sort_by_modified(files);
    std::vector<std::string> names;
    for (const auto& file : files) names.push_back(file.name);
    EXPECT_EQ(names, (std::vector<std::string>{"a0", "a1", "a2", "a3", "b", "c"}));
}

}  // namespace
