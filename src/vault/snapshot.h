#pragma once
// The vault snapshot: named clients, each a store of records (text key → bytes), and the
// file that seals it.
//
// File (`credentials.hold`):
//   bytes 0-4   "PARTI"
//   bytes 5-6   format version 3, little-endian
//   bytes 7-    an age v1 file (one scrypt stanza, work factor 19) whose passphrase is the
//               32-byte vault key, over the LZ4 block of the serialized state below.
//
// Serialized state (version 1; all integers little-endian u32):
//   "QHVS" 0x01
//   client count, then per client in name order:
//     name length, name bytes, record count, then per record in key order:
//       key length, key bytes, value length, value bytes
// Nothing follows the last client. Decrypted state only ever lives in guarded memory.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "support/result.h"
#include "vault/secure_memory.h"

namespace quillharbor::vault {

inline constexpr std::string_view kSnapshotMagic = "PARTI";
inline constexpr std::uint16_t kSnapshotVersion = 3;
// A sealed file is never this small: the age header and one empty chunk alone are larger.
inline constexpr std::size_t kMinSnapshotFileSize = 173;
inline constexpr std::size_t kMaxSnapshotFileSize = 64u << 20;
inline constexpr std::size_t kMaxSerializedSize = 32u << 20;

using RecordStore = std::map<std::string, SecureBytes>;

struct SnapshotState {
    std::map<std::string, RecordStore> clients;
};

SecureBytes serialize_state(const SnapshotState& state);
Result<SnapshotState> deserialize_state(std::string_view bytes);

// Refuses what cannot be a snapshot: too small, wrong magic, wrong version, or an age
// header that is not the one scrypt stanza. Runs before any key derivation.
Result<void> check_snapshot_file(std::string_view file, int work_factor = 19);

// `work_factor` other than 19 is for tests only: files of this program always use 19.
std::string seal_snapshot(const SnapshotState& state, const SecureBytes& key, int work_factor = 19);
// The same from the state already serialized (taken under a lock, sealed outside it).
std::string seal_serialized(const SecureBytes& serialized, const SecureBytes& key, int work_factor = 19);
// Fails when the key is not the one that sealed the file or any byte was changed.
Result<SnapshotState> open_snapshot(std::string_view file, const SecureBytes& key, int work_factor = 19);

// The file's bytes; nothing when it does not exist. Any other failure to read it (not a
// regular file, too large, no permission) is a failure, never an empty vault.
Result<std::optional<std::string>> read_snapshot_file(const std::string& path);

// Replaces the file atomically: a random sibling "{name}.{random}" created exclusively with
// mode 0600, flushed, renamed over the file, then the folder flushed. On failure the old
// file is as it was and the sibling is gone.
Result<void> write_snapshot_file(const std::string& path, std::string_view bytes);

// Removes siblings that saves killed half-way left behind (regular files named "{name}." and
// 16 lowercase hex digits): each holds an older sealed state, deleted accounts included. Only
// call while no save runs: after a save, when the vault is opened, before a data-folder move.
void remove_stale_snapshot_siblings(const std::string& path);

}  // namespace quillharbor::vault
