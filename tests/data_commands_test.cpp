// The own commands of the data directory, through the command handler as the page calls
// them: the status with its size walk, and the checks of a scheduled move in their order.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/data_directory.h"
#include "data_folder_fixture.h"
#include "commands/all_commands.h"
#include "data_directory.h"

using namespace quillharbor;
using namespace datatest;
using services::Json;

namespace {

// Each test starts with an active custom folder of five data entries; the four regular files hold
// 300000 + 16 + 1000 + 2000 = 303016 bytes, and the empty one adds nothing.
class DataCommands : public DataFolderTest {
protected:
    void SetUp() override {
        DataFolderTest::SetUp();
        current_ = path("data/栖羽台数据");
        put(current_ + "/quillharbor.db", noise(300000, 1));
        put(current_ + "/vault.salt", noise(16, 2));
        put(current_ + "/restore-points/2024/restore-1.qhbbackup", noise(1000, 3));
        put(current_ + "/restore-points/restore-2.qhbbackup", noise(2000, 4));
        // A zero-byte file gives the size walk an entry that counts for 0.
        put(current_ + "/restore-points/empty", "");
        // Writes the location document so the fixture's folder is the one in force.
        make_active(current_);
    }

    // Goes through the program registry the way the page does; an unhandled name fails the
    // expectation and yields a placeholder failure, so the test keeps going instead of crashing on
    // an empty optional.
    services::Outcome call(const std::string& name, const Json& args, const DataDirectoryState& state) {
        commands::CommandContext context{state, nullptr};
        auto outcome = commands::dispatch_command(commands::program_registry(), name, args, context);
        EXPECT_TRUE(outcome.has_value()) << name;
        return outcome.value_or(services::Outcome::failure("<not handled>"));
    }
    services::Outcome schedule_change(const std::string& target) {
        // The state pairs the running folder with the default folder, which is where the pending
        // document lives.
        return call("schedule_data_directory_change", Json{{"path", target}}, {current_, default_dir_});
    }

    std::string current_;
};

// The cases follow the order of the checks, so each one reaches its own refusal only after passing
// the earlier checks.
TEST_F(DataCommands, ScheduleChecksTheTargetInOrder) {
    struct Case {
        const char* label;
        std::function<void()> arrange;
        std::function<std::string()> target;
        // An empty error means the case expects the move to be scheduled.
        std::string error;                  // empty: the move is scheduled
        std::function<void()> also;         // further expectations
        // Set for cases that rely on file permissions, which do not stop root.
        bool needs_unprivileged = false;
    };
    const auto nothing = [] {};
    const Case cases[] = {
        {"a relative path", nothing, [] { return std::string("relative/栖羽台数据"); }, "请选择完整的磁盘目录",
         [] { EXPECT_FALSE(exists("relative")) << "refused before anything is made"; }},
        {"a path with a NUL byte", nothing, [this] { return path("x") + std::string(1, '\0') + "y"; },
         "请选择完整的磁盘目录", nullptr},
        {"the current folder with a trailing separator", nothing, [this] { return current_ + "//"; },
         "所选位置就是当前数据目录", nullptr},
        {"the current folder through a link", [this] { ASSERT_EQ(::symlink(current_.c_str(), path("alias").c_str()), 0); },
         [this] { return path("alias"); }, "所选位置就是当前数据目录", nullptr},
        {"a folder inside the current one", nothing, [this] { return current_ + "/栖羽台数据"; },
         "新旧数据目录不能互相包含，请选择其他文件夹",
         [this] { EXPECT_FALSE(exists(current_ + "/栖羽台数据")); }},
        {"a folder that holds the current one", nothing, [this] { return path("data"); },
         "新旧数据目录不能互相包含，请选择其他文件夹", nullptr},
        {"below the restore points through a link",
         [this] { ASSERT_EQ(::symlink((current_ + "/restore-points").c_str(), path("shortcut").c_str()), 0); },
         [this] { return path("shortcut/栖羽台数据"); }, "新旧数据目录不能互相包含，请选择其他文件夹",
         [this] { EXPECT_FALSE(exists(current_ + "/restore-points/栖羽台数据")); }},
        {"a folder that cannot be made", [this] { put(path("plain"), "a file"); },
         [this] { return path("plain/栖羽台数据"); }, "无法创建所选目录：Not a directory (os error 20)", nullptr},
        {"a folder with something in it", [this] { put(path("full/栖羽台数据/mine.txt"), "mine"); },
         [this] { return path("full/栖羽台数据"); }, "目标数据文件夹不是空的，请选择其他上级目录",
         [this] { EXPECT_EQ(get(path("full/栖羽台数据/mine.txt")), "mine"); }},
        {"the default folder with data left in it", [this] { put(default_dir_ + "/vault.salt", "old salt"); },
         [this] { return default_dir_; }, "所选目录中已有栖羽台数据，请选择一个空位置",
         [this] { EXPECT_EQ(get(default_dir_ + "/vault.salt"), "old salt"); }},
        {"a folder that cannot be written",
         [this] {
             // Made ahead of time so the folder exists and only the write test can refuse it.
             ASSERT_TRUE(create_directories(path("locked/栖羽台数据")).ok());
             // 0500 leaves the owner read and search but no write, so creating the write-test file
             // fails with EACCES.
             ASSERT_EQ(::chmod(path("locked/栖羽台数据").c_str(), 0500), 0);
         },
         [this] { return path("locked/栖羽台数据"); }, "所选目录不可写：Permission denied (os error 13)", nullptr, true},
        {"a pending document that cannot be replaced",
         [this] { ASSERT_EQ(::mkdir(pending_document().c_str(), 0700), 0); },
         [this] { return path("new/栖羽台数据"); }, "无法启用新的数据位置：Is a directory (os error 21)", nullptr},
        {"an empty new folder", nothing, [this] { return path("new/栖羽台数据"); }, "",
         [this] {
             // The target must exist, be empty and be private after a successful schedule.
             EXPECT_TRUE(listing(path("new/栖羽台数据")).empty()) << "the write test leaves nothing";
             struct stat st {};
             ASSERT_EQ(::stat(path("new/栖羽台数据").c_str(), &st), 0);
             // Only the permission bits are compared, so the file-type bits in st_mode do not
             // matter.
             EXPECT_EQ(st.st_mode & 0777, 0700u);
         }},
        {"back to the default folder, which holds the location documents", nothing,
         [this] { return default_dir_; }, "", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Root writes into a 0500 folder anyway, so that case is skipped rather than failed.
        if (c.needs_unprivileged && ::geteuid() == 0) {
            std::printf("not run as root, which writes every folder: %s\n", c.label);
            continue;
        }
        // A fresh tree for every case, so links, files and modes left by an earlier case cannot
        // change a later answer.
        TearDown();
        SetUp();
        c.arrange();
        const std::string target = c.target();
        // In the case where a folder already sits at the pending document's path, it is still
        // there after the refusal, so the "nothing scheduled" check below only applies when the
        // path was free beforehand.
        const bool pending_was_folder = exists(pending_document());

        auto outcome = schedule_change(target);
        if (c.error.empty()) {
            ASSERT_TRUE(outcome.ok) << outcome.error;
            EXPECT_EQ(outcome.value, Json(target));
            // The pending document must name the target exactly as it was given.
            EXPECT_EQ(read_location_record(pending_document()), target);
            // The probe file used to prove the folder is writable must be gone.
            EXPECT_FALSE(exists(target + "/.quillharbor-write-test"));
        } else {
            ASSERT_FALSE(outcome.ok);
            EXPECT_EQ(outcome.error, c.error);
            if (!pending_was_folder) {
                EXPECT_FALSE(exists(pending_document())) << "nothing scheduled";
            }
        }
        // No case, whether it succeeds or fails, may touch the document that names the running
        // folder.
        EXPECT_EQ(read_location_record(location_document()), current_) << "the running folder stays in force";
        if (c.also) c.also();
    }
}

TEST_F(DataCommands, StatusNamesBothFoldersAndTheSizeOfTheData) {
    struct Case {
        const char* label;
        std::function<std::string()> current;
        bool custom;
    };
    const Case cases[] = {
        {"a custom folder", [this] { return current_; }, true},
        {"the default folder", [this] { return default_dir_; }, false},
        {"the default folder spelled with a trailing separator", [this] { return default_dir_ + "/"; }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string current = c.current();
        // The expected size counts only regular files found with lstat, so links, folders and
        // other entries add nothing; with the fixture's tree that is 303016.
        std::uint64_t expected = 0;
        for (const auto& [rel, facts] : tree(current)) {
            struct stat st {};
            if (::lstat((current + "/" + rel).c_str(), &st) == 0 && S_ISREG(st.st_mode)) expected += st.st_size;
        }

        auto outcome = call("get_data_directory", Json::object(), {current, default_dir_});
        ASSERT_TRUE(outcome.ok) << outcome.error;
        std::vector<std::string> keys;
        // Both the names and the order of the keys are pinned.
        for (const auto& item : outcome.value.items()) keys.push_back(item.key());
        EXPECT_EQ(keys, (std::vector<std::string>{"path", "databaseUrl", "defaultPath", "isCustom", "totalBytes",
                                                  "moveFailure"}));
        EXPECT_EQ(outcome.value["moveFailure"], nullptr);
        EXPECT_EQ(outcome.value["path"], current);
        EXPECT_EQ(outcome.value["databaseUrl"], "sqlite:" + join_path(current, "quillharbor.db"));
        EXPECT_EQ(outcome.value["defaultPath"], default_dir_);
        // The trailing-separator case checks that the default folder is still recognised when the
        // path is spelled differently.
        EXPECT_EQ(outcome.value["isCustom"], c.custom);
        ASSERT_TRUE(outcome.value["totalBytes"].is_number_unsigned());
        EXPECT_EQ(outcome.value["totalBytes"].get<std::uint64_t>(), expected);
    }
    // 300000 + 16 + 1000 + 2000 = 303016; the empty file adds 0.
    EXPECT_EQ(commands::directory_size(current_), 300000u + 16u + 1000u + 2000u);
}

TEST_F(DataCommands, SizeWalkEndsAtLinkLoopsAndSkipsWhatItCannotRead) {
    // up leads back to restore-points and top to the data folder itself, so a walk that followed
    // links blindly would never end.
    ASSERT_EQ(::symlink("..", (current_ + "/restore-points/2024/up").c_str()), 0);
    ASSERT_EQ(::symlink(current_.c_str(), (current_ + "/restore-points/top").c_str()), 0);
    ASSERT_EQ(::symlink(path("nowhere").c_str(), (current_ + "/restore-points/dangling").c_str()), 0);
    // A named pipe is there because opening it to read would block.
    ASSERT_EQ(::mkfifo((current_ + "/restore-points/pipe").c_str(), 0600), 0);
    put(path("outside/big"), noise(5000, 5));
    ASSERT_EQ(::symlink(path("outside/big").c_str(), (current_ + "/restore-points/linked-file").c_str()), 0);

    const auto started = std::chrono::steady_clock::now();
    auto outcome = call("get_data_directory", Json::object(), {current_, default_dir_});
    // A walk that waited on the pipe would never end; the bound only has to tell that apart on a busy machine.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    ASSERT_TRUE(outcome.ok) << outcome.error;
    // 303016 + 5000 = 308016: the loops, the dangling link and the pipe add nothing, and the
    // linked file counts by the size of the file it leads to.
    EXPECT_EQ(outcome.value["totalBytes"].get<std::uint64_t>(), 300000u + 16u + 1000u + 2000u + 5000u)
        << "each folder once, a linked file by what it leads to";
    // A folder that does not exist has size 0 rather than an error.
    EXPECT_EQ(commands::directory_size(path("missing")), 0u);
}

TEST_F(DataCommands, SizeWalkCountsAFolderReachedThroughTwoLinksEachTime) {
    put(path("outside/shared/photo"), noise(700, 6));
    ASSERT_EQ(::symlink(path("outside/shared").c_str(), (current_ + "/restore-points/first").c_str()), 0);
    ASSERT_EQ(::symlink(path("outside/shared").c_str(), (current_ + "/restore-points/second").c_str()), 0);
    // A loop inside the shared folder still ends the walk.
    ASSERT_EQ(::symlink(path("outside").c_str(), path("outside/shared/back").c_str()), 0);
    // Both links are followed, so the 700-byte photo is counted twice: 303016 + 700 + 700 =
    // 304416.
    EXPECT_EQ(commands::directory_size(current_), 300000u + 16u + 1000u + 2000u + 700u + 700u);
}

// A small file system of the test's own, where the machine lets the test mount one.
class SmallDisk {
public:
    // Mounting a 128 KiB tmpfs needs privileges; stderr is discarded and mounted_ records whether
    // the command succeeded.
    explicit SmallDisk(const std::string& at) : at_(at) {
        ::mkdir(at_.c_str(), 0700);
        const std::string command = "mount -t tmpfs -o size=128k tmpfs '" + at_ + "' 2>/dev/null";
        mounted_ = std::system(command.c_str()) == 0;
    }
    ~SmallDisk() {
        // Only a mount this object made is unmounted.
        if (mounted_) std::system(("umount '" + at_ + "'").c_str());
    }
    bool mounted() const { return mounted_; }

private:
    std::string at_;
    bool mounted_ = false;
};

// The 303016 bytes of data do not fit on a 128 KiB disk.
TEST_F(DataCommands, ScheduleRefusesADiskWithoutRoomForTheData) {
    SmallDisk disk(path("small"));
    if (!disk.mounted()) GTEST_SKIP() << "this machine does not let the test mount a small file system";
    auto outcome = schedule_change(path("small/栖羽台数据"));
    EXPECT_FALSE(outcome.ok);
    // 303016 bytes appear in the message as 296 KB; the free space depends on the machine, so only
    // the prefix is compared.
    EXPECT_EQ(outcome.error.rfind("所选目录空间不足：需要 296 KB，可用 ", 0), 0u) << outcome.error;
    // A refused move leaves no pending document behind.
    EXPECT_FALSE(testfiles::exists(pending_document()));
    // A folder with room is still taken.
    EXPECT_TRUE(schedule_change(path("roomy/栖羽台数据")).ok);
}

// The pending document is written directly, which skips the space check, so the copy runs out of
// room while start-up is preparing the folder.
TEST_F(DataCommands, AMoveThatFailsAtStartIsToldOnceAndLeavesNothingBehind) {
    SmallDisk disk(path("small"));
    if (!disk.mounted()) GTEST_SKIP() << "this machine does not let the test mount a small file system";
    // Scheduled while it looked roomy (or by hand): the disk fills during the copy.
    const std::string target = path("small/栖羽台数据");
    schedule(target);
    auto state = prepare_data_directory(env_);
    // Start-up still succeeds and keeps the old folder, recording why the move failed.
    ASSERT_TRUE(state.ok()) << state.error();
    EXPECT_EQ(state->current_dir, current_);
    EXPECT_NE(state->move_failure.find("No space left on device (os error 28)"), std::string::npos)
        << state->move_failure;
    // The failed move is not retried: its pending document is gone and the partial copy is
    // removed.
    EXPECT_FALSE(testfiles::exists(pending_document()));
    EXPECT_EQ(testfiles::listing(target), std::set<std::string>{}) << "the half-made copy is removed";
    // The status passes on the failure carried by the state it is given.
    auto status = call("get_data_directory", Json::object(), *state);
    EXPECT_EQ(status.value["moveFailure"], state->move_failure);
    EXPECT_EQ(status.value["path"], current_);

    // The second start has no pending move, so the failure is reported only once.
    auto next = prepare_data_directory(env_);
    ASSERT_TRUE(next.ok());
    EXPECT_EQ(next->current_dir, current_);
    EXPECT_EQ(next->move_failure, "");
}

}  // namespace
