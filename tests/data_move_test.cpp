// The move of the data folder at start: what a successful move leaves in both folders, and
// that every failure before the switch leaves the old data in force for the next start.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_files.h"

#include "data_directory.h"
#include "data_folder_fixture.h"

using namespace quillharbor;
using namespace datatest;

namespace {

// A data folder as the program leaves it, with one file of its own beside the data.
void fill_data(const std::string& dir) {
    // The varied modes, the empty file and the empty folder give the later tree comparisons
    // something to check beyond bytes, so a move that dropped modes or skipped empty entries would
    // show up.
    put(dir + "/quillharbor.db", noise(300000, 1));
    put(dir + "/quillharbor.db-wal", noise(70001, 2), 0640);
    put(dir + "/credentials.hold", noise(5000, 3));
    put(dir + "/vault.salt", noise(16, 4), 0400);
    put(dir + "/restore-points/restore-1.qhbbackup", noise(1000, 5));
    put(dir + "/restore-points/2024/05/restore-2.qhbbackup", noise(2000, 6), 0644);
    put(dir + "/restore-points/2024/empty-file", "");
    // A failed ASSERT here returns only from fill_data, not from the calling test, which then
    // fails on its own later checks.
    ASSERT_EQ(::mkdir((dir + "/restore-points/empty-folder").c_str(), 0750), 0);
    ASSERT_EQ(::chmod((dir + "/restore-points/2024").c_str(), 0750), 0);
    // notes.txt is not a data entry, so the tests can check that a move neither copies nor deletes
    // it.
    put(dir + "/notes.txt", "the user's own file, not data");
}

// Only two of the data entries exist, so a move that made the absent ones (such as the -wal file)
// would be caught.
void fill_database_and_salt(const std::string& dir) {
    put(dir + "/quillharbor.db", noise(4096, 7));
    put(dir + "/vault.salt", noise(16, 8));
}

// Any path below `folder` that holds "quillharbor-copy" counts, so a scratch name left deep inside
// restore-points is found as well as one at the top.
bool has_scratch_file(const std::string& folder) {
    for (const auto& [path, facts] : tree(folder)) {
        if (path.find("quillharbor-copy") != std::string::npos) return true;
    }
    return false;
}

class DataMove : public DataFolderTest {};

// Each case moves one filled folder and then checks both folders; the first four use the default
// remove_now, the last two leave the old copies for a separate clean-up call.
TEST_F(DataMove, CopiesEveryEntryVerifiedAndCleansUpTheOldFolder) {
    struct Case {
        const char* label;
        bool from_custom;  // the data starts in a custom folder and moves back to the default one
        std::function<void(const std::string&)> fill;
        bool stale_copy;  // an earlier attempt left partial copies in the new folder
        OldCopies old_copies = OldCopies::remove_now;
    };
    const Case cases[] = {
        {"default to custom, all entries", false, fill_data, false},
        {"only the database and the salt", false, fill_database_and_salt, false},
        {"partial copies of an earlier attempt are replaced", false, fill_data, true},
        {"back to the default folder", true, fill_data, false},
        {"old copies left for after start-up", false, fill_data, false, OldCopies::leave},
        {"old copies left, back to the default folder", true, fill_data, false, OldCopies::leave},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // TearDown before SetUp wipes the previous case's folders and documents, so each case
        // starts from an empty root.
        TearDown();
        SetUp();
        // A nested non-ASCII name, so the move and the location document are exercised with a
        // multibyte path.
        const std::string custom = path("磁盘/栖羽台数据");
        const std::string old_dir = c.from_custom ? custom : default_dir_;
        const std::string new_dir = c.from_custom ? default_dir_ : custom;
        // Making the custom folder the one in force first is what lets this case move the data
        // back to default_dir_.
        if (c.from_custom) make_active(custom);
        c.fill(old_dir);
        // The stale files differ from the old ones, so the equality check below only holds if the
        // move overwrites existing files rather than skipping them.
        if (c.stale_copy) {
            put(new_dir + "/quillharbor.db", "half a database");
            put(new_dir + "/restore-points/2024/05/restore-2.qhbbackup", "stale");
        }
        // Both snapshots are taken before the move is scheduled and carried out, so they describe
        // the old folder as the user left it.
        const auto data_before = data_tree(old_dir);
        const std::string foreign_before = get(old_dir + "/notes.txt");
        schedule(new_dir);

        auto state = prepare_data_directory(env_, c.old_copies);
        ASSERT_TRUE(state.ok()) << state.error();
        EXPECT_EQ(state->current_dir, new_dir);
        EXPECT_EQ(state->default_dir, default_dir_);
        // With OldCopies::leave the switch has already happened, but the old entries stay until
        // remove_moved_out_data runs; moved_from names the folder to clean.
        if (c.old_copies == OldCopies::leave) {
            // The new folder is in force and complete before the old copies go.
            EXPECT_EQ(state->moved_from, old_dir);
            EXPECT_EQ(read_location_record(location_document()), new_dir);
            EXPECT_EQ(data_tree(old_dir), data_before) << "old copies still there";
            // The two branches cover the direct and the background removal; the wait is needed
            // before the old folder is checked below.
            if (c.from_custom) {
                remove_moved_out_data(*state);
            } else {
                remove_moved_out_data_in_background(*state);
                wait_for_moved_out_data_removal();
            }
        } else {
            EXPECT_EQ(state->moved_from, "");
        }

        EXPECT_EQ(data_tree(new_dir), data_before) << "every file byte-identical, modes kept";
        // data_tree lists only data entries, so an empty result means every data entry left the
        // old folder while notes.txt may remain.
        EXPECT_TRUE(data_tree(old_dir).empty()) << "old entries deleted";
        EXPECT_EQ(get(old_dir + "/notes.txt"), foreign_before) << "files that are not data stay";
        EXPECT_FALSE(exists(new_dir + "/notes.txt")) << "files that are not data are not copied";
        EXPECT_FALSE(exists(new_dir + "/quillharbor.db-shm")) << "absent entries are not made";
        EXPECT_FALSE(has_scratch_file(new_dir));
        // Skipped when moving back to default_dir_, which can hold more than the data, as the
        // data-location.writing check below shows.
        if (!c.from_custom) {
            std::set<std::string> names;
            // Only the first path component counts: "restore-points/2024/05/restore-2.qhbbackup"
            // adds "restore-points".
            for (const auto& [rel, facts] : data_before) names.insert(rel.substr(0, rel.find('/')));
            EXPECT_EQ(listing(new_dir), names) << "nothing but the data in the new folder";
        }
        // After a finished move the location document names the new folder and neither the pending
        // document nor a half-written location file remains.
        EXPECT_EQ(read_location_record(location_document()), new_dir);
        EXPECT_FALSE(exists(pending_document()));
        EXPECT_FALSE(exists(default_dir_ + "/data-location.writing"));
    }
}

// restore-points is a link to a folder outside the data; the move copies what it leads to into a
// real folder and removes only the link.
TEST_F(DataMove, RestorePointsBehindALinkAreCopiedAndOnlyTheLinkIsRemoved) {
    const std::string elsewhere = path("elsewhere/rp");
    put(elsewhere + "/a/restore.qhbbackup", noise(3000, 9));
    put(default_dir_ + "/quillharbor.db", noise(100, 10));
    ASSERT_EQ(::symlink(elsewhere.c_str(), (default_dir_ + "/restore-points").c_str()), 0);
    const auto linked_before = tree(elsewhere);
    const std::string new_dir = path("new");
    schedule(new_dir);

    auto state = prepare_data_directory(env_);
    ASSERT_TRUE(state.ok()) << state.error();
    auto copied = tree(new_dir + "/restore-points");
    auto original = linked_before;
    // The copy is a folder of its own; only the contents must match.
    EXPECT_EQ(copied.at("a/restore.qhbbackup"), original.at("a/restore.qhbbackup"));
    // lstat, not stat, so a link copied as a link would fail the folder check.
    struct stat st {};
    ASSERT_EQ(::lstat((new_dir + "/restore-points").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_FALSE(exists(default_dir_ + "/restore-points"));
    // The folder the link led to must come through the clean-up with the same tree.
    EXPECT_EQ(tree(elsewhere), linked_before) << "the folder a link led to is not emptied";
}

// A name with a sixteen-hex-digit suffix after credentials.hold is treated as a leftover, while
// the same prefix with another suffix is kept as the user's.
TEST_F(DataMove, LeftoversOfKilledVaultSavesAreRemovedBeforeTheMove) {
    put(default_dir_ + "/quillharbor.db", noise(100, 11));
    put(default_dir_ + "/credentials.hold", noise(500, 12));
    put(default_dir_ + "/credentials.hold.0123456789abcdef", "an older sealed copy");
    put(default_dir_ + "/credentials.hold.notours", "the user's own file");
    const std::string new_dir = path("new");
    schedule(new_dir);

    // The old copies are left here, yet the leftover must already be gone from the old folder, so
    // it is removed before or during the move rather than by the later clean-up.
    auto state = prepare_data_directory(env_, OldCopies::leave);
    ASSERT_TRUE(state.ok()) << state.error();
    EXPECT_FALSE(exists(default_dir_ + "/credentials.hold.0123456789abcdef"));
    EXPECT_FALSE(exists(new_dir + "/credentials.hold.0123456789abcdef"));
    EXPECT_TRUE(exists(default_dir_ + "/credentials.hold.notours"));
    EXPECT_TRUE(exists(new_dir + "/credentials.hold"));
}

TEST_F(DataMove, FailuresBeforeTheSwitchLeaveTheOldDataInForceAndDropTheMove) {
    struct Case {
        const char* label;
        std::function<void(const std::string& old_dir)> arrange;
        std::function<std::string(const std::string& old_dir)> target;
        std::function<std::string(const std::string& old_dir, const std::string& target)> message;
        // Where the target itself is the cause, the retry schedules a fresh folder below
        // path("new") instead.
        std::function<void(const std::string& old_dir)> remove_cause;  // null: schedule a sound folder
        // Root can read a mode-0 file, so the unreadable-file case cannot fail there.
        bool needs_unprivileged = false;
    };
    const auto plain_target = [this](const std::string&) { return path("new/栖羽台数据"); };
    const Case cases[] = {
        {"a dangling link among the restore points",
         [this](const std::string& old) {
             // path("nowhere") is never made, so the link dangles and the move reports ENOENT (os
             // error 2) for it.
             ASSERT_EQ(::symlink(path("nowhere").c_str(), (old + "/restore-points/gone").c_str()), 0);
         },
         plain_target,
         [](const std::string& old, const std::string&) {
             return "无法迁移 " + old + "/restore-points/gone：No such file or directory (os error 2)";
         },
         [](const std::string& old) { ::unlink((old + "/restore-points/gone").c_str()); }},
        {"a link back to a folder the walk is inside",
         [](const std::string& old) {
             // ".." from restore-points/2024 leads back to restore-points, a folder the walk is
             // already inside, and the expected report is ELOOP (os error 40).
             ASSERT_EQ(::symlink("..", (old + "/restore-points/2024/loop").c_str()), 0);
         },
         plain_target,
         [](const std::string& old, const std::string&) {
             return "无法读取 " + old + "/restore-points/2024/loop：Too many levels of symbolic links (os error 40)";
         },
         [](const std::string& old) { ::unlink((old + "/restore-points/2024/loop").c_str()); }},
        {"a FIFO among the restore points",
         [](const std::string& old) { ASSERT_EQ(::mkfifo((old + "/restore-points/pipe").c_str(), 0600), 0); },
         plain_target,
         [](const std::string& old, const std::string&) {
             // A FIFO is refused as not a regular file rather than opened, where a read could
             // block.
             return "无法迁移 " + old + "/restore-points/pipe：不是普通文件";
         },
         [](const std::string& old) { ::unlink((old + "/restore-points/pipe").c_str()); }},
        {"an unreadable vault file",
         [](const std::string& old) { ASSERT_EQ(::chmod((old + "/credentials.hold").c_str(), 0), 0); },
         plain_target,
         [](const std::string& old, const std::string&) {
             // chmod 0 makes the vault file unreadable to a normal user, giving EACCES (os error
             // 13).
             return "无法迁移 " + old + "/credentials.hold：Permission denied (os error 13)";
         },
         [](const std::string& old) { ::chmod((old + "/credentials.hold").c_str(), 0600); }, true},
        {"a target below the restore points through a link to them",
         [this](const std::string& old) {
             // The target's spelled path lies outside the old folder, but through the link it
             // lands inside restore-points, so containment has to be judged on resolved paths.
             ASSERT_EQ(::symlink((old + "/restore-points").c_str(), path("shortcut").c_str()), 0);
         },
         [this](const std::string&) { return path("shortcut/新位置"); },
         [](const std::string& old, const std::string&) { return "无法迁移 " + old + "：新旧数据目录不能互相包含"; },
         nullptr},
        {"a target inside the folder that the restore-points link leads to",
         [this](const std::string& old) {
             // restore-points becomes a link to a folder outside the data, and the target is
             // inside that folder, so the data and the new folder would overlap.
             ASSERT_EQ(::rename((old + "/restore-points").c_str(), path("elsewhere").c_str()), 0);
             ASSERT_EQ(::symlink(path("elsewhere").c_str(), (old + "/restore-points").c_str()), 0);
         },
         [this](const std::string&) { return path("elsewhere/2024/新位置"); },
         [](const std::string& old, const std::string&) { return "无法迁移 " + old + "：新旧数据目录不能互相包含"; },
         nullptr},
        {"a target that is the data folder under another name",
         [this](const std::string& old) { ASSERT_EQ(::symlink(old.c_str(), path("alias").c_str()), 0); },
         [this](const std::string&) { return path("alias"); },
         [](const std::string& old, const std::string&) {
             // The alias resolves to the old folder itself, which is reported as the same folder
             // rather than as containment.
             return "无法迁移 " + old + "：新数据目录与当前数据目录是同一个文件夹";
         },
         nullptr},
        {"a new folder that cannot be made",
         [this](const std::string&) { put(path("plain"), "a file"); },
         [this](const std::string&) { return path("plain/栖羽台数据"); },
         [](const std::string&, const std::string&) { return std::string("无法创建新数据目录：Not a directory (os error 20)"); },
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.needs_unprivileged && ::geteuid() == 0) {
            std::printf("not run as root, which reads every file: %s\n", c.label);
            continue;
        }
        // Each case starts from a fresh root, since causes such as links, the FIFO and the mode
        // change would otherwise carry over.
        TearDown();
        SetUp();
        const std::string old_dir = default_dir_;
        fill_data(old_dir);
        c.arrange(old_dir);
        const std::string target = c.target(old_dir);
        schedule(target);
        // Everything outside the new folder stays as it is, but for the dropped pending document.
        auto outside_target = [&] {
            auto all = tree(root_);
            std::erase_if(all, [&](const auto& item) {
                return path_starts_with(root_ + "/" + item.first, path("new")) ||
                       root_ + "/" + item.first == pending_document();
            });
            return all;
        };
        const auto before = outside_target();

        // The start is timed so that a FIFO or similar entry that blocks the move shows up as a
        // slow start.
        const auto started = std::chrono::steady_clock::now();
        auto state = prepare_data_directory(env_);
        const auto took = std::chrono::steady_clock::now() - started;
        // The start goes on with the old folder and says why the move did not happen.
        ASSERT_TRUE(state.ok()) << state.error();
        EXPECT_EQ(state->current_dir, old_dir);
        // The report is a fixed first line naming the target, then the cause, as each case's
        // message builds it.
        EXPECT_EQ(state->move_failure,
                  "数据目录未能迁移到 " + target + "，仍在使用原来的数据目录。\n" + c.message(old_dir, target));
        EXPECT_LT(took, std::chrono::seconds(5)) << "a failure is reported, not waited on";
        EXPECT_EQ(outside_target(), before) << "old data, location documents and linked folders untouched";
        EXPECT_FALSE(exists(pending_document())) << "the next start is a normal one";
        // Only targets below path("new") are checked; the shortcut, link, alias and plain targets
        // lead into existing folders, where data entries may be present regardless of the move.
        for (const auto& entry : kDataEntries) {
            if (path_starts_with(target, path("new"))) {
                EXPECT_FALSE(exists(target + "/" + std::string(entry.name))) << entry.name << ": half-made copy left";
            }
        }
        // The pending document is gone, so the next start is a plain one in the old folder and
        // does not repeat the failure message.
        auto next = prepare_data_directory(env_);
        ASSERT_TRUE(next.ok());
        EXPECT_EQ(next->current_dir, old_dir);
        EXPECT_EQ(next->move_failure, "") << "told once";

        // Once the cause is gone, the user schedules the move again and it is carried out.
        std::string sound_target = target;
        if (c.remove_cause) {
            c.remove_cause(old_dir);
        } else {
            sound_target = path("new/栖羽台数据");
        }
        schedule(sound_target);
        const auto data_before = data_tree(old_dir);
        auto retried = prepare_data_directory(env_);
        ASSERT_TRUE(retried.ok()) << retried.error();
        EXPECT_EQ(retried->current_dir, sound_target);
        EXPECT_EQ(retried->move_failure, "");
        // When restore-points was a link (its facts start with "link"), the copy is a real folder
        // and the trees cannot be equal, so only a file known to lie behind the link is looked
        // for.
        if (data_before.contains("restore-points") && data_before.at("restore-points").starts_with("link")) {
            EXPECT_TRUE(tree(sound_target + "/restore-points").contains("2024/05/restore-2.qhbbackup"));
        } else {
            EXPECT_EQ(data_tree(sound_target), data_before);
        }
        EXPECT_FALSE(has_scratch_file(sound_target));
        EXPECT_FALSE(exists(pending_document()));
    }
}

// The sizes sit around 65536 bytes: none, fewer than one piece, exactly one, and three full pieces
// plus a 7-byte tail (196615 bytes), so reading in pieces and handling the last short read are
// both checked.
TEST(FileDigest, SizeAndSha256OfTheWholeFile) {
    const testfiles::TempFolder folder("qh-digest");
    const std::string root = folder.path();
    struct Case {
        const char* label;
        std::string bytes;
    };
    const Case cases[] = {
        {"empty", ""},
        {"three bytes", "abc"},
        {"exactly one piece", noise(65536, 11)},
        {"several pieces and a tail", noise(3 * 65536 + 7, 12)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string file = root + "/file";
        put(file, c.bytes);
        auto digest = file_digest(file);
        ASSERT_TRUE(digest.ok()) << digest.error();
        EXPECT_EQ(digest->bytes, c.bytes.size());
        // sha256_hex computes the digest of the same bytes separately, so file_digest is checked
        // against an independent result.
        EXPECT_EQ(hex(digest->sha256.data(), digest->sha256.size()), sha256_hex(c.bytes));
    }

    // A FIFO has no writer here, so opening it for reading would block; the digest must refuse it
    // within the time limit.
    ASSERT_EQ(::mkfifo((root + "/pipe").c_str(), 0600), 0);
    const auto started = std::chrono::steady_clock::now();
    auto fifo = file_digest(root + "/pipe");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10)) << "a pipe is refused, not waited on";
    ASSERT_FALSE(fifo.ok());
    EXPECT_EQ(fifo.error(), "无法校验 " + root + "/pipe：不是普通文件");

    auto missing = file_digest(root + "/missing");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "无法校验 " + root + "/missing：No such file or directory (os error 2)");
    testfiles::remove_tree(root);
}

// The digest of "abc" is compared with the well-known SHA-256 value rather than with sha256_hex,
// so a fault shared by both would still be caught.
TEST(FileDigest, KnownVector) {
    const testfiles::TempFolder folder("qh-digest");
    const std::string file = folder.file("abc");
    put(file, "abc");
    auto digest = file_digest(file);
    ASSERT_TRUE(digest.ok());
    EXPECT_EQ(hex(digest->sha256.data(), 32), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
