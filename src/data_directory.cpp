#include "data_directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <openssl/evp.h>

#include <nlohmann/json.hpp>

#include "support/atomic_file.h"
#include "support/os_error.h"
#include "support/paths.h"
#include "support/file_identity.h"
#include "support/utf8.h"
#include "support/verified_copy.h"
#include "vault/key_derivation.h"
#include "vault/snapshot.h"

namespace quillharbor {

std::string base_directory(const EnvLookup& env) {
    if (auto appdata = absolute_env_path(env, "APPDATA")) return *appdata;
    if (auto data_home = absolute_env_path(env, "XDG_DATA_HOME")) return *data_home;
    if (auto home = absolute_env_path(env, "HOME")) return join_path(join_path(*home, ".local"), "share");
    return temp_directory(env);
}

std::string default_data_directory(const EnvLookup& env) {
    return join_path(base_directory(env), kDefaultDirName);
}

std::string location_document_path(const std::string& default_dir) {
    return join_path(default_dir, kLocationDocument);
}

std::string pending_document_path(const std::string& default_dir) {
    return join_path(default_dir, kPendingDocument);
}

namespace {

int remove_one(const char* path, const struct stat*, int, struct FTW*) {
    (void)::remove(path);  // failures of the clean-up are ignored
    return 0;
}

// Deletes an old data entry. A link is removed itself, never what it leads to, and the
// walk does not follow links inside a folder either. An entry that is the very object now
// in the new folder is left alone.
void remove_old_entry(const std::string& old_entry, const std::string& new_entry) {
    auto old_st = stat_following(old_entry);
    auto new_st = stat_following(new_entry);
    if (old_st && new_st && id_of(*old_st) == id_of(*new_st)) return;
    struct stat st {};
    if (::lstat(old_entry.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
        ::nftw(old_entry.c_str(), &remove_one, 16, FTW_DEPTH | FTW_PHYS);
    } else {
        ::unlink(old_entry.c_str());
    }
}

// The one removal thread of the process, waited for when the process ends normally.
class BackgroundRemoval {
public:
    ~BackgroundRemoval() { wait(); }
    void start(std::function<void()> work) {
        std::lock_guard lock(mutex_);
        if (thread_.joinable()) thread_.join();
        thread_ = std::thread(std::move(work));
    }
    void wait() {
        std::lock_guard lock(mutex_);
        if (thread_.joinable()) thread_.join();
    }

private:
    std::mutex mutex_;
    std::thread thread_;
};

BackgroundRemoval& background_removal() {
    static BackgroundRemoval removal;
    return removal;
}

void remove_old_entries(const std::string& old_dir, const std::string& new_dir) {
    for (const auto& entry : kDataEntries) {
        remove_old_entry(join_path(old_dir, entry.name), join_path(new_dir, entry.name));
    }
}

}  // namespace

void remove_moved_out_data(const DataDirectoryState& state) {
    if (!state.moved_from.empty()) remove_old_entries(state.moved_from, state.current_dir);
}

void remove_moved_out_data_in_background(const DataDirectoryState& state) {
    if (state.moved_from.empty()) return;
    background_removal().start([old_dir = state.moved_from, new_dir = state.current_dir] {
        remove_old_entries(old_dir, new_dir);
    });
}

void wait_for_moved_out_data_removal() { background_removal().wait(); }

Result<std::string> carry_out_pending_move(const std::string& old_dir, const std::string& new_dir,
                                           const std::string& default_dir, OldCopies old_copies) {
    // The pending document was checked when it was written, but links may have changed
    // since; copying into the data itself would never end or would copy files onto
    // themselves.
    switch (data_relation(old_dir, new_dir)) {
        case FolderRelation::apart: break;
        case FolderRelation::same: return fail("无法迁移 " + old_dir + "：新数据目录与当前数据目录是同一个文件夹");
        default: return fail("无法迁移 " + old_dir + "：新旧数据目录不能互相包含");
    }

    // Leftovers of vault saves killed half-way hold older sealed secrets; they are not data
    // entries, so nothing would carry them along or ever remove them from the old folder.
    vault::remove_stale_snapshot_siblings(join_path(old_dir, vault::kSnapshotFileName));

    VerifiedCopy copier(new_dir);
    if (auto made = copier.make_root(); !made) {
        return fail("无法创建新数据目录：" + made.error());
    }
    // A failed move leaves nothing of itself behind: a half-made copy would fill the target's
    // disk and make the folder look taken when the user picks it again.
    const auto undo = [&](const std::string& message) -> Result<std::string> {
        for (const auto& entry : kDataEntries) {
            remove_old_entry(join_path(new_dir, entry.name), join_path(old_dir, entry.name));
        }
        return fail(message);
    };
    for (const auto& entry : kDataEntries) {
        const std::string source = join_path(old_dir, entry.name);
        if (!exists_following(source)) continue;
        if (auto copied = copier.copy(source, join_path(new_dir, entry.name)); !copied) return undo(copied.error());
    }
    if (auto synced = copier.finish(); !synced) return undo(synced.error());

    if (auto switched = write_location_record(location_document_path(default_dir), new_dir); !switched) {
        return undo(switched.error());
    }

    if (old_copies == OldCopies::remove_now) remove_old_entries(old_dir, new_dir);
    ::unlink(pending_document_path(default_dir).c_str());
    return new_dir;
}

Result<DataDirectoryState> prepare_data_directory(const EnvLookup& env, OldCopies old_copies) {
    const std::string default_dir = default_data_directory(env);
    if (auto made = create_directories(default_dir); !made) {
        return fail("无法创建默认数据目录：" + made.error());
    }

    std::string active = read_location_record(location_document_path(default_dir)).value_or(default_dir);
    std::string move_failure;
    std::string moved_from;

    const std::string pending_document = pending_document_path(default_dir);
    if (auto pending = read_location_record(pending_document)) {
        if (same_path(*pending, active)) {
            ::unlink(pending_document.c_str());  // nothing to move; a failure only repeats this next time
            active = *pending;
        } else {
            auto moved = carry_out_pending_move(active, *pending, default_dir, old_copies);
            if (moved) {
                if (old_copies == OldCopies::leave) moved_from = active;
                active = std::move(*moved);
            } else {
                // A move that failed would fail again at every start (a full disk, a folder
                // that overlaps the data) and nothing in the program could cancel it: this
                // start goes on with the old folder, says why once, and the next is normal.
                ::unlink(pending_document.c_str());
                move_failure = "数据目录未能迁移到 " + *pending + "，仍在使用原来的数据目录。\n" + moved.error();
            }
        }
    }

    if (auto made = create_directories(active); !made) {
        return fail("无法打开数据目录：" + made.error());
    }
    return DataDirectoryState{active, default_dir, move_failure, moved_from};
}

Result<DataDirectoryState> prepare_data_directory(OldCopies old_copies) {
    return prepare_data_directory(process_environment(), old_copies);
}

}  // namespace quillharbor
