/*
 * Keeps vault snapshots open in memory and serves them as commands. Each command first matches the
 * request's snapshotPath against the one path fixed at construction, then works on that path's
 * entry in `open`. initialize derives a key and fills the entry, the record commands edit one
 * client's store under `mutex`, save seals a copy of the state and writes it, and destroy drops
 * the entry. Three mutexes split the work: initializations run one at a time, saves run one at a
 * time, and `mutex` guards the map. Where save_mutex and mutex are both held, save_mutex is taken
 * first.
 */
#include "services/vault.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "support/paths.h"
#include "vault/snapshot.h"

namespace quillharbor::services {

namespace {

// Largest record value accepted: 1 << 20 = 1,048,576 bytes.
constexpr std::size_t kMaxRecordSize = 1u << 20;

// One open snapshot: the derived key and the decrypted state. save seals the state with this same
// key.
struct OpenSnapshot {
    vault::SecureBytes key;
    vault::SnapshotState state;
};

// Record bytes go from the request straight into guarded memory.
Result<vault::SecureBytes> record_bytes(const Args& args) {
    // The length is checked before any allocation, so an oversized value is refused without
    // reserving its bytes.
    auto count = args.byte_count("value");
    if (!count) return Failure{count.error()};
    if (*count > kMaxRecordSize) return fail("记录太大");
    vault::SecureBytes out(*count);
    if (auto read = args.bytes_into("value", {out.data(), out.size()}); !read) return Failure{read.error()};
    return out;
}

// Each byte becomes one JSON number; for example, bytes 0x01 0xff give [1, 255].
Json byte_array(const vault::SecureBytes& bytes) {
    Json out = Json::array();
    for (std::size_t i = 0; i < bytes.size(); ++i) out.push_back(bytes.data()[i]);
    return out;
}

}  // namespace

struct VaultService::Impl {
    std::string snapshot_path;
    vault::KeyDerivation derive;

    std::mutex initialize_mutex;  // one initialize at a time
    std::mutex save_mutex;        // saves reach the disk in the order their state was taken
    std::mutex mutex;             // guards `open`
    std::map<std::string, OpenSnapshot> open;

    // The one path the page may name, compared by components so that "/a//b" is "/a/b".
    Result<std::string> path_of(const Args& args) const {
        // On a match this returns the stored string, never the request's own spelling, so every
        // key of `open` is the same text.
        if (!same_path(*args.text("snapshotPath"), snapshot_path)) return fail("只能使用数据文件夹中的账号保险库文件");
        return snapshot_path;
    }

    Outcome initialize(const Args& args) {
        auto path = path_of(args);
        if (!path) return Outcome::failure(path.error());
        // In place: the password is not copied out of the request.
        const std::string_view password = *args.text_view("password");

        std::lock_guard one_at_a_time(initialize_mutex);
        {
            // What a save killed half-way left is an older sealed copy of the secrets.
            std::lock_guard no_save_runs(save_mutex);
            vault::remove_stale_snapshot_siblings(*path);
        }
        // A missing file gives an empty optional rather than an error; the snapshot below then
        // starts with empty state.
        auto file = vault::read_snapshot_file(*path);
        if (!file) return Outcome::failure(file.error());
        // Refused before the slow derivation: nothing that is not a vault costs a key.
        if (*file) {
            if (auto checked = vault::check_snapshot_file(**file); !checked) return Outcome::failure(checked.error());
        }
        auto key = derive(password);
        if (!key) return Outcome::failure(key.error());
        OpenSnapshot snapshot{std::move(*key), {}};
        // Until the insert below, every failure returns without touching `open`. A snapshot
        // already open at this path therefore stays as it was after a wrong password.
        if (*file) {
            auto state = vault::open_snapshot(**file, snapshot.key);
            if (!state) return Outcome::failure(state.error());
            snapshot.state = std::move(*state);
        }
        // Called on every successful initialize, before the secrets enter the shared map.
        vault::forbid_core_dumps();
        std::lock_guard lock(mutex);
        // Replaces any snapshot already open at the path; the replaced key and state are destroyed
        // with the old entry.
        open.insert_or_assign(*path, std::move(snapshot));
        return Outcome::success();
    }

    // Runs `body` on one client's record store while holding `mutex`, so record edits never
    // interleave with save copying the state or with destroy. With `create`, a missing client is
    // added empty, and try_emplace leaves an existing client untouched. Whatever `body` returns
    // becomes the command's outcome.
    template <class F>
    Outcome with_client(const Args& args, bool create, F&& body) {
        auto path = path_of(args);
        if (!path) return Outcome::failure(path.error());
        auto client = args.text("client");
        std::lock_guard lock(mutex);
        auto snapshot = open.find(*path);
        if (snapshot == open.end()) return Outcome::failure("账号保险库没有打开");
        auto& clients = snapshot->second.state.clients;
        auto found = clients.find(*client);
        if (found == clients.end()) {
            if (!create) return Outcome::failure("保险库中没有这个客户端");
            found = clients.try_emplace(*client).first;
        }
        return body(found->second);
    }

    Outcome save(const Args& args) {
        auto path = path_of(args);
        if (!path) return Outcome::failure(path.error());
        // Held until the write is done. If save A has copied the state, save B waits here, so B's
        // newer copy always reaches the file after A's older one and the file ends with the state
        // copied last.
        std::lock_guard in_order(save_mutex);
        vault::SecureBytes serialized;
        vault::SecureBytes key;
        {
            std::lock_guard lock(mutex);
            auto snapshot = open.find(*path);
            if (snapshot == open.end()) return Outcome::failure("账号保险库没有打开");
            serialized = vault::serialize_state(snapshot->second.state);
            key = vault::SecureBytes(snapshot->second.key.bytes());
        }
        const std::string sealed = vault::seal_serialized(serialized, key);
        if (auto written = vault::write_snapshot_file(*path, sealed); !written) {
            return Outcome::failure(written.error());
        }
        // Runs only after a successful write; a failed write returns above and leaves the siblings
        // in place.
        vault::remove_stale_snapshot_siblings(*path);
        return Outcome::success();
    }

    // Erasing a path that is not open still succeeds.
    Outcome destroy(const Args& args) {
        auto path = path_of(args);
        if (!path) return Outcome::failure(path.error());
        std::lock_guard lock(mutex);
        open.erase(*path);
        return Outcome::success();
    }

};

// The snapshot path is computed once, from the data folder and the snapshot file name.
VaultService::VaultService(std::string data_dir, vault::KeyDerivation derive) : impl_(std::make_unique<Impl>()) {
    impl_->snapshot_path = join_path(data_dir, vault::kSnapshotFileName);
    impl_->derive = std::move(derive);
}

// Drops every key and state that is still open when the service is destroyed.
VaultService::~VaultService() { close_all(); }

const ServiceDeclaration& VaultService::commands() {
    // Every body runs on the service's state; running out of memory while secrets are
    // handled answers with a sentence of its own.
    const auto on_vault = [](auto body) -> CommandBody {
        // Only std::bad_alloc is caught; any other exception passes out of the body unchanged.
        return [body](VaultService& service, const Args& args) {
            try {
                return body(*service.impl_, args);
            } catch (const std::bad_alloc&) {
                return Outcome::failure("内存不足，无法处理账号保险库");
            }
        };
    };
    const ArgDeclaration path{"snapshotPath", ArgType::string};
    const ArgDeclaration client{"client", ArgType::string};
    const ArgDeclaration key{"key", ArgType::string};
    // Built on the first call, which C++ makes thread-safe, and reused after that; the argument
    // declarations above are copied in at that first call.
    static const ServiceDeclaration declaration{
        "vault",
        {{"initialize", {path, {"password", ArgType::string}}, Affinity::worker,
          on_vault([](Impl& vault, const Args& args) { return vault.initialize(args); })},
         {"load_client", {path, client}, Affinity::worker, on_vault([](Impl& vault, const Args& args) {
              // The body does nothing, so the command succeeds exactly when the snapshot is open
              // and the client exists.
              return vault.with_client(args, false, [](vault::RecordStore&) { return Outcome::success(); });
          })},
         {"create_client", {path, client}, Affinity::worker, on_vault([](Impl& vault, const Args& args) {
              return vault.with_client(args, true, [](vault::RecordStore&) { return Outcome::success(); });
          })},
         {"get_store_record", {path, client, key}, Affinity::worker, on_vault([](Impl& vault, const Args& args) {
              return vault.with_client(args, false, [&](vault::RecordStore& records) {
                  auto found = records.find(*args.text("key"));
                  // A missing key answers null, not a failure.
                  return Outcome::success(found == records.end() ? Json(nullptr) : byte_array(found->second));
              });
          })},
         {"save_store_record", {path, client, key, {"value", ArgType::bytes}, {"lifetime", ArgType::any, true}},
          Affinity::worker, on_vault([](Impl& vault, const Args& args) {
              // The value is refused if it exceeds kMaxRecordSize and is otherwise copied into
              // guarded memory, all before `mutex` is taken.
              auto value = record_bytes(args);
              if (!value) return Outcome::failure(value.error());
              return vault.with_client(args, false, [&](vault::RecordStore& records) {
                  // Any existing record under this key is replaced.
                  records.insert_or_assign(*args.text("key"), std::move(*value));
                  return Outcome::success();
              });
          })},
         {"remove_store_record", {path, client, key}, Affinity::worker, on_vault([](Impl& vault, const Args& args) {
              return vault.with_client(args, false, [&](vault::RecordStore& records) {
                  // Removing a key that is not there still succeeds.
                  records.erase(*args.text("key"));
                  return Outcome::success();
              });
          })},
         {"save", {path}, Affinity::worker, on_vault([](Impl& vault, const Args& args) { return vault.save(args); })},
         {"destroy", {path}, Affinity::worker,
          on_vault([](Impl& vault, const Args& args) { return vault.destroy(args); })}}};
    return declaration;
}

const ServiceDeclaration& vault_declaration() { return VaultService::commands(); }

const ServiceDeclaration& VaultService::declaration() const { return commands(); }

// Takes `mutex`, so it waits for any record command that is running.
void VaultService::close_all() {
    std::lock_guard lock(impl_->mutex);
    impl_->open.clear();
}

std::shared_ptr<VaultService> make_vault_service(std::string data_dir, vault::KeyDerivation derive) {
    return std::make_shared<VaultService>(std::move(data_dir), std::move(derive));
}

}  // namespace quillharbor::services
