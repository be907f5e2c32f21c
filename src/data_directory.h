#pragma once
// Where the user's data lives: the default data directory (fixed, under the per-user data
// folder) holds the location documents; the active data directory, which the user may move,
// holds the records themselves. The location documents are read and written in
// location_documents.cpp, folder relations judged in folder_relations.cpp, and the verified
// copy that the move uses lives in support/verified_copy.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/environment.h"
#include "support/result.h"
#include "support/verified_copy.h"

namespace quillharbor {

// Made once at start and only read afterwards.
struct DataDirectoryState {
    std::string current_dir;  // the active data directory for this run, after any move
    std::string default_dir;  // the default data directory
    // Why the move scheduled for this start did not happen (the old folder stays in force and
    // the pending document is gone); empty when there was none or it succeeded.
    std::string move_failure = {};
    // The folder the data moved out of at this start, when its old copies were left for
    // remove_moved_out_data; empty otherwise.
    std::string moved_from = {};
};

// What a move does with the old folder's copies once the new folder is in force: removes them
// at once, or leaves them for remove_moved_out_data, so that the window need not wait while
// the system lets go of a large folder.
enum class OldCopies { remove_now, leave };

enum class EntryKind { file, folder };

struct DataEntry {
    std::string_view name;
    EntryKind kind;
};

// The entries of the active data directory that are the user's data, in the order every
// walk over them uses. Nothing else in the folder is moved, deleted or counted as data.
inline constexpr std::array<DataEntry, 6> kDataEntries{{
    {"quillharbor.db", EntryKind::file},
    {"quillharbor.db-wal", EntryKind::file},
    {"quillharbor.db-shm", EntryKind::file},
    {"credentials.hold", EntryKind::file},
    {"vault.salt", EntryKind::file},
    {"restore-points", EntryKind::folder},
}};

inline constexpr std::string_view kDefaultDirName = "com.quillharbor.desktop";
inline constexpr std::string_view kLocationDocument = "data-location.json";
inline constexpr std::string_view kPendingDocument = "data-location.pending.json";

// The folder under which the default data directory lies: APPDATA, then XDG_DATA_HOME, then
// HOME + "/.local/share", then the temporary-files folder. Empty or relative values count as
// absent.
std::string base_directory(const EnvLookup& env);

std::string default_data_directory(const EnvLookup& env);
std::string location_document_path(const std::string& default_dir);
std::string pending_document_path(const std::string& default_dir);

// The absolute folder a location document names, or nothing when the document is missing,
// unreadable or unusable. Never reports an error.
std::optional<std::string> read_location_record(const std::string& document);

// Replaces the document with one naming `folder`. The folder must be an absolute UTF-8
// path, otherwise the document would read back as nothing.
Result<void> write_location_record(const std::string& document, const std::string& folder);

// The name of the sibling a document is written through: its last extension replaced by
// "writing".
std::string location_sibling_path(const std::string& document);

// How two folders lie to each other, judged by their spelling, by their real paths (links
// resolved; a missing tail counts as it will be once created) and by device and inode (bind
// mounts).
enum class FolderRelation { apart, same, first_inside_second, second_inside_first };
FolderRelation folder_relation(const std::string& first, const std::string& second);

// Whether `target` overlaps the data of `data_dir`: the same folder, or one inside the other,
// counting data folders that a link in `data_dir` leads to elsewhere.
FolderRelation data_relation(const std::string& data_dir, const std::string& target);

// Moves the data from `old_dir` to `new_dir` and yields the folder that is active
// afterwards. Until `data-location.json` names the new folder, nothing of the old folder is
// changed, so a failure or a crash leaves the old data in force. A failure also removes what
// it had copied; a crash leaves the move pending, to be carried out at the next start.
Result<std::string> carry_out_pending_move(const std::string& old_dir, const std::string& new_dir,
                                           const std::string& default_dir,
                                           OldCopies old_copies = OldCopies::remove_now);

// Resolves both folders, handles a pending move and makes sure the active folder exists.
// A failed move does not end start-up: it is dropped and reported in `move_failure`. A
// failure is the message that ends start-up.
Result<DataDirectoryState> prepare_data_directory(const EnvLookup& env, OldCopies old_copies = OldCopies::remove_now);
Result<DataDirectoryState> prepare_data_directory(OldCopies old_copies = OldCopies::remove_now);

// Deletes the data entries a move left in `state.moved_from`; an entry that is the very object
// now in force is left alone, and files that are not data stay.
void remove_moved_out_data(const DataDirectoryState& state);

// The same on a thread of its own. A process that ends through exit() or by returning from
// main waits for it; one killed meanwhile leaves old copies, as a kill during the removal
// always could, and never touches the data in force.
void remove_moved_out_data_in_background(const DataDirectoryState& state);
// Until the background removal, if one was started, has ended.
void wait_for_moved_out_data_removal();

}  // namespace quillharbor
