#include "services/vault.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "support/paths.h"
#include "vault/snapshot.h"

namespace quillharbor::services {

namespace {

constexpr std::size_t kMaxRecordSize = 1u << 20;

struct OpenSnapshot {
    vault::SecureBytes key;
    vault::SnapshotState state;
};

Result<std::string> text_argument(const Json& args, const char* key) {
    auto it = args.find(key);
    if (it == args.end() || !it->is_string()) return fail(std::string(key) + " 参数必须是文本");
    return it->get<std::string>();
}

// Record bytes, in the forms the decoder takes for a bytes argument: the bridge's bytes (what
// the page sends) or an array of numbers 0-255. They go straight into guarded memory.
Result<vault::SecureBytes> bytes_argument(const Json& args, const char* key) {
    auto it = args.find(key);
    const std::string message = std::string(key) + " 参数必须是字节数组";
    if (it != args.end() && it->is_binary()) {
        const auto& binary = it->get_binary();
        if (binary.size() > kMaxRecordSize) return fail("记录太大");
        vault::SecureBytes out(binary.size());
        std::copy(binary.begin(), binary.end(), out.data());
        return out;
    }
    if (it == args.end() || !it->is_array()) return fail(message);
    if (it->size() > kMaxRecordSize) return fail("记录太大");
    vault::SecureBytes out(it->size());
    std::size_t at = 0;
    for (const auto& element : *it) {
        if (!element.is_number_unsigned() && !element.is_number_integer()) return fail(message);
        const auto value = element.get<std::int64_t>();
        if (value < 0 || value > 255) return fail(message);
        out.data()[at++] = static_cast<std::uint8_t>(value);
    }
    return out;
}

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
    Result<std::string> path_of(const Json& args) const {
        auto path = text_argument(args, "snapshotPath");
        if (!path) return path;
        if (!same_path(*path, snapshot_path)) return fail("只能使用数据文件夹中的账号保险库文件");
        return snapshot_path;
    }

    Outcome initialize(const Json& args) {
        auto path = path_of(args);
        if (!path) return Outcome::failure(path.error());
        auto it = args.find("password");
        if (it == args.end() || !it->is_string()) return Outcome::failure("password 参数必须是文本");
        const std::string& password = it->get_ref<const std::string&>();

        std::lock_guard one_at_a_time(initialize_mutex);
        {
            // What a save killed half-way left is an older sealed copy of the secrets.
            std::lock_guard no_save_runs(save_mutex);
            vault::remove_stale_snapshot_siblings(*path);
        }
        auto file = vault::read_snapshot_file(*path);
        if (!file) return Outcome::failure(file.error());
        // Refused before the slow derivation: nothing that is not a vault costs a key.
        if (*file) {
            if (auto checked = vault::check_snapshot_file(**file); !checked) return Outcome::failure(checked.error());
        }
        auto key = derive(password);
        if (!key) return Outcome::failure(key.error());
        OpenSnapshot snapshot{std::move(*key), {}};
        if (*file) {
            auto state = vault::open_snapshot(**file, snapshot.key);
            if (!state) return Outcome::failure(state.error());
            snapshot.state = std::move(*state);
        }
        vault::forbid_core_dumps();
        std::lock_guard lock(mutex);
        open.insert_or_assign(*path, std::move(snapshot));
        return Outcome::success();
    }

    template <class F>
    Outcome with_client(const Json& args, bool create, F&& body) {
        auto path = path_of(args);
        if (!path) return Outcome::failure(path.error());
        auto client = text_argument(args, "client");
        if (!client) return Outcome::failure(client.error());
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

    Outcome save(const Json& args) {
        auto path = path_of(args);
        if (!path) return Outcome::failure(path.error());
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
        vault::remove_stale_snapshot_siblings(*path);
        return Outcome::success();
    }

    Outcome destroy(const Json& args) {
        auto path = path_of(args);
        if (!path) return Outcome::failure(path.error());
        std::lock_guard lock(mutex);
        open.erase(*path);
        return Outcome::success();
    }

    Outcome run(const Invocation& call) {
        const Json& args = call.args;
        const std::string& command = call.command;
        if (command == "initialize") return initialize(args);
        if (command == "save") return save(args);
        if (command == "destroy") return destroy(args);
        if (command == "load_client") {
            return with_client(args, false, [](vault::RecordStore&) { return Outcome::success(); });
        }
        if (command == "create_client") {
            return with_client(args, true, [](vault::RecordStore&) { return Outcome::success(); });
        }
        auto key = text_argument(args, "key");
        if (!key) return Outcome::failure(key.error());
        if (command == "get_store_record") {
            return with_client(args, false, [&](vault::RecordStore& records) {
                auto found = records.find(*key);
                return Outcome::success(found == records.end() ? Json(nullptr) : byte_array(found->second));
            });
        }
        if (command == "remove_store_record") {
            return with_client(args, false, [&](vault::RecordStore& records) {
                records.erase(*key);
                return Outcome::success();
            });
        }
        if (command == "save_store_record") {
            auto value = bytes_argument(args, "value");
            if (!value) return Outcome::failure(value.error());
            return with_client(args, false, [&](vault::RecordStore& records) {
                records.insert_or_assign(*key, std::move(*value));
                return Outcome::success();
            });
        }
        return Outcome::failure("Command " + command + " not found");
    }
};

VaultService::VaultService(std::string data_dir, vault::KeyDerivation derive) : impl_(std::make_unique<Impl>()) {
    impl_->snapshot_path = join_path(data_dir, vault::kSnapshotFileName);
    impl_->derive = std::move(derive);
}

VaultService::~VaultService() { close_all(); }

const ServiceDeclaration& vault_declaration() {
    const ArgDeclaration path{"snapshotPath", ArgType::string};
    const ArgDeclaration client{"client", ArgType::string};
    const ArgDeclaration key{"key", ArgType::string};
    static const ServiceDeclaration declaration{
        "vault",
        {{"initialize", {path, {"password", ArgType::string}}, Affinity::worker},
         {"load_client", {path, client}, Affinity::worker},
         {"create_client", {path, client}, Affinity::worker},
         {"get_store_record", {path, client, key}, Affinity::worker},
         {"save_store_record", {path, client, key, {"value", ArgType::bytes}, {"lifetime", ArgType::any, true}},
          Affinity::worker},
         {"remove_store_record", {path, client, key}, Affinity::worker},
         {"save", {path}, Affinity::worker},
         {"destroy", {path}, Affinity::worker}}};
    return declaration;
}

const ServiceDeclaration& VaultService::declaration() const { return vault_declaration(); }

void VaultService::handle(const Invocation& call, Respond respond) {
    try {
        respond(impl_->run(call));
    } catch (const std::bad_alloc&) {
        respond(Outcome::failure("内存不足，无法处理账号保险库"));
    } catch (const std::exception& error) {
        respond(Outcome::failure(error.what()));
    }
}

void VaultService::close_all() {
    std::lock_guard lock(impl_->mutex);
    impl_->open.clear();
}

std::shared_ptr<VaultService> make_vault_service(std::string data_dir, vault::KeyDerivation derive) {
    return std::make_shared<VaultService>(std::move(data_dir), std::move(derive));
}

}  // namespace quillharbor::services
