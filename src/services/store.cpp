#include "services/store.h"

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "services/log.h"
#include "support/atomic_file.h"
#include "support/json_depth.h"
#include "support/os_error.h"
#include "support/paths.h"

namespace quillharbor::services {

namespace {

using Clock = std::chrono::steady_clock;

struct Store {
    explicit Store(std::string path) : path(std::move(path)) {}

    const std::string path;
    // Held across a whole write, so that files are written in the order their contents
    // were taken and an older snapshot never lands after a newer one.
    std::mutex write_mutex;

    // The rest is guarded by the service's mutex.
    Json data = Json::object();
    Json defaults = Json::object();
    bool auto_save = true;
    std::uint64_t version = 0;        // bumped by every change
    std::uint64_t saved_version = 0;  // the version the file holds
    bool save_due = false;
    Clock::time_point due;
    // Set when the file turned out damaged on reload: it is kept as it is, so nothing of
    // the user's is overwritten before someone has looked at it.
    std::string refusal;
};

// Settings and vault state are a few hundred bytes; a file far beyond that is not ours.
constexpr std::size_t kStoreFileLimit = 1024u * 1024u;

std::string quoted(const std::string& path) { return "“" + path + "”"; }

// What a store file holds. A file that is there but is not a JSON object is `damaged`: it
// is refused and left exactly as it is.
struct FileContent {
    enum class Kind { missing, object, damaged, unreadable } kind = Kind::missing;
    Json object;
    std::string error;  // a sentence naming the file, for damaged and unreadable
};

FileContent read_store_file(const std::string& path) {
    FileContent content;
    auto text = read_file(path, kStoreFileLimit);
    if (!text) {
        if (text.error() == os_error_text(ENOENT)) return content;
        content.kind = FileContent::Kind::unreadable;
        content.error = "无法读取存储文件" + quoted(path) + "：" + text.error();
        return content;
    }
    Json parsed = parse_bounded_json<Json>(*text);
    if (parsed.is_discarded() || !parsed.is_object()) {
        content.kind = FileContent::Kind::damaged;
        content.error = "无法读取存储文件" + quoted(path) + "：" +
                        (parsed.is_discarded() ? "内容不是有效的 JSON" : "内容不是 JSON 对象") +
                        "，文件已损坏，保持原样未被改动";
        return content;
    }
    content.kind = FileContent::Kind::object;
    content.object = std::move(parsed);
    return content;
}

Result<std::int64_t> rid_of(const Json& args) {
    auto it = args.find("rid");
    if (it == args.end() || !(it->is_number_integer() || it->is_number_unsigned())) {
        return fail("rid 参数必须是整数");
    }
    if (it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
        return fail("rid 参数必须是整数");
    }
    return it->get<std::int64_t>();
}

Result<std::string> key_of(const Json& args) {
    auto it = args.find("key");
    if (it == args.end() || !it->is_string()) return fail("key 参数必须是文本");
    return it->get<std::string>();
}

}  // namespace

Result<std::string> resolve_store_path(const std::string& base_dir, const std::string& name) {
    if (name.find('\0') != std::string::npos) return fail("存储文件名中不能包含空字符");
    if (name.empty()) return fail("存储文件名不能为空");
    if (name.front() == '/') return fail("存储文件名必须是相对路径：" + name);
    const auto parts = path_components(name);
    for (const auto& part : parts) {
        if (part == "..") return fail("存储文件名不能包含“..”：" + name);
    }
    if (parts.empty() || name.back() == '/') return fail("存储文件名必须指向一个文件：" + name);
    std::string path = base_dir;
    for (const auto& part : parts) path = join_path(path, part);
    return path;
}

struct StoreService::Impl {
    std::string base_dir;
    std::chrono::milliseconds delay;

    std::mutex mutex;
    std::condition_variable wake;
    std::map<std::string, std::int64_t> rid_by_path;
    std::map<std::int64_t, std::shared_ptr<Store>> stores;
    std::int64_t next_rid = 1;
    bool stopping = false;
    std::thread saver;

    // Caller holds `mutex`.
    std::shared_ptr<Store> find(std::int64_t rid) {
        auto it = stores.find(rid);
        return it == stores.end() ? nullptr : it->second;
    }

    // Caller holds `mutex`.
    void changed(Store& store) {
        ++store.version;
        if (store.auto_save && !store.save_due) {
            // Counted from the first change, so a stream of changes still reaches the disk.
            store.save_due = true;
            store.due = Clock::now() + delay;
            wake.notify_all();
        }
    }

    // Takes the store's content and writes it. Caller holds no lock.
    Result<void> write(Store& store) {
        std::lock_guard<std::mutex> writing(store.write_mutex);
        std::string text;
        std::uint64_t version = 0;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (!store.refusal.empty()) return fail(store.refusal);
            store.save_due = false;
            text = store.data.dump(2, ' ', false, Json::error_handler_t::replace);
            version = store.version;
        }
        const std::string failed = "无法保存存储文件" + quoted(store.path) + "：";
        if (auto made = create_directories(parent_path(store.path)); !made) return fail(failed + made.error());
        if (auto written = write_file_atomic(store.path, text, 0600); !written) return fail(failed + written.error());
        std::lock_guard<std::mutex> lock(mutex);
        if (version > store.saved_version) store.saved_version = version;
        return {};
    }

    void write_logged(Store& store) {
        if (auto written = write(store); !written) log_target("quillharbor_lib")->warn("{}", written.error());
    }

    void run_saver() {
        std::unique_lock<std::mutex> lock(mutex);
        while (!stopping) {
            std::vector<std::shared_ptr<Store>> due_now;
            std::optional<Clock::time_point> next;
            const auto now = Clock::now();
            for (auto& [rid, store] : stores) {
                if (!store->save_due) continue;
                if (store->due <= now) {
                    due_now.push_back(store);
                } else if (!next || store->due < *next) {
                    next = store->due;
                }
            }
            if (!due_now.empty()) {
                lock.unlock();
                for (auto& store : due_now) write_logged(*store);
                lock.lock();
                continue;
            }
            if (next) {
                wake.wait_until(lock, *next);
            } else {
                wake.wait(lock);
            }
        }
    }

    void flush_all() {
        std::vector<std::shared_ptr<Store>> pending;
        {
            std::lock_guard<std::mutex> lock(mutex);
            for (auto& [rid, store] : stores) {
                if (store->auto_save && (store->save_due || store->version != store->saved_version)) {
                    pending.push_back(store);
                }
            }
        }
        for (auto& store : pending) write_logged(*store);
    }

    Outcome load(const Json& args) {
        auto path_arg = args.find("path");
        if (path_arg == args.end() || !path_arg->is_string()) return Outcome::failure("path 参数必须是文本");
        auto path = resolve_store_path(base_dir, path_arg->get<std::string>());
        if (!path) return Outcome::failure(path.error());

        bool auto_save = true;
        Json defaults = Json::object();
        if (auto options = args.find("options"); options != args.end() && !options->is_null()) {
            if (!options->is_object()) return Outcome::failure("options 参数必须是对象");
            if (auto it = options->find("autoSave"); it != options->end() && !it->is_null()) {
                if (!it->is_boolean()) return Outcome::failure("autoSave 选项必须是布尔值");
                auto_save = it->get<bool>();
            }
            if (auto it = options->find("defaults"); it != options->end() && !it->is_null()) {
                if (!it->is_object()) return Outcome::failure("defaults 选项必须是对象");
                defaults = *it;
            }
        }

        std::lock_guard<std::mutex> lock(mutex);
        if (auto known = rid_by_path.find(*path); known != rid_by_path.end()) return Outcome::success(known->second);
        auto content = read_store_file(*path);
        if (content.kind == FileContent::Kind::damaged || content.kind == FileContent::Kind::unreadable) {
            return Outcome::failure(content.error);
        }
        auto store = std::make_shared<Store>(*path);
        store->auto_save = auto_save;
        store->defaults = defaults;
        // Defaults only seed a new file: an existing one, also one written by an older
        // version with other keys, is taken exactly as it is.
        store->data = content.kind == FileContent::Kind::object ? std::move(content.object) : defaults;
        const std::int64_t rid = next_rid++;
        stores.emplace(rid, store);
        rid_by_path.emplace(*path, rid);
        return Outcome::success(rid);
    }

    Outcome get_store(const Json& args) {
        auto path_arg = args.find("path");
        if (path_arg == args.end() || !path_arg->is_string()) return Outcome::failure("path 参数必须是文本");
        auto path = resolve_store_path(base_dir, path_arg->get<std::string>());
        if (!path) return Outcome::failure(path.error());
        std::lock_guard<std::mutex> lock(mutex);
        auto known = rid_by_path.find(*path);
        return Outcome::success(known == rid_by_path.end() ? Json(nullptr) : Json(known->second));
    }

    Outcome reload(Store& store) {
        // The file is read under the store's write lock, so no write of ours is half done.
        std::lock_guard<std::mutex> writing(store.write_mutex);
        auto content = read_store_file(store.path);
        std::lock_guard<std::mutex> lock(mutex);
        switch (content.kind) {
            case FileContent::Kind::damaged:
                store.refusal = "无法保存存储文件" + quoted(store.path) +
                                "：文件内容已损坏，为免覆盖而不写入，请先修复或移走该文件";
                return Outcome::failure(content.error);
            case FileContent::Kind::unreadable:
                return Outcome::failure(content.error);
            case FileContent::Kind::missing:
                return Outcome::failure("无法读取存储文件" + quoted(store.path) + "：" + os_error_text(ENOENT));
            case FileContent::Kind::object:
                break;
        }
        store.data = std::move(content.object);
        store.refusal.clear();
        store.save_due = false;
        store.saved_version = ++store.version;
        return Outcome::success();
    }

    Outcome run(const Invocation& call) {
        if (call.command == "load") return load(call.args);
        if (call.command == "get_store") return get_store(call.args);

        auto rid = rid_of(call.args);
        if (!rid) return Outcome::failure(rid.error());
        std::shared_ptr<Store> store;
        {
            std::lock_guard<std::mutex> lock(mutex);
            store = find(*rid);
        }
        if (!store) return Outcome::failure("存储句柄 " + std::to_string(*rid) + " 无效");

        if (call.command == "save") {
            if (auto written = write(*store); !written) return Outcome::failure(written.error());
            return Outcome::success();
        }
        if (call.command == "reload") return reload(*store);

        const bool keyed = call.command == "get" || call.command == "set" || call.command == "has" ||
                           call.command == "delete";
        std::string key;
        if (keyed) {
            auto taken = key_of(call.args);
            if (!taken) return Outcome::failure(taken.error());
            key = std::move(*taken);
        }

        std::lock_guard<std::mutex> lock(mutex);
        Json& data = store->data;
        if (call.command == "get") {
            auto it = data.find(key);
            if (it == data.end()) return Outcome::success(Json::array({nullptr, false}));
            return Outcome::success(Json::array({*it, true}));
        }
        if (call.command == "set") {
            auto value = call.args.find("value");
            if (value == call.args.end()) return Outcome::failure("缺少 value 参数");
            data[key] = *value;
            changed(*store);
            return Outcome::success();
        }
        if (call.command == "has") return Outcome::success(data.contains(key));
        if (call.command == "delete") {
            const bool existed = data.erase(key) > 0;
            if (existed) changed(*store);
            return Outcome::success(existed);
        }
        if (call.command == "clear") {
            data = Json::object();
            changed(*store);
            return Outcome::success();
        }
        if (call.command == "reset") {
            data = store->defaults;
            changed(*store);
            return Outcome::success();
        }
        if (call.command == "keys" || call.command == "values" || call.command == "entries") {
            Json list = Json::array();
            for (auto it = data.begin(); it != data.end(); ++it) {
                if (call.command == "keys") {
                    list.push_back(it.key());
                } else if (call.command == "values") {
                    list.push_back(it.value());
                } else {
                    list.push_back(Json::array({it.key(), it.value()}));
                }
            }
            return Outcome::success(std::move(list));
        }
        if (call.command == "length") return Outcome::success(data.size());
        return Outcome::failure("Command plugin:store|" + call.command + " not found");
    }
};

// One store's commands land in the order the page sent them: two quick writes of one key
// must leave the last one shown.
const ServiceDeclaration& store_declaration() {
    const ArgDeclaration rid{"rid", ArgType::integer};
    const ArgDeclaration key{"key", ArgType::string};
    static const ServiceDeclaration declaration{
        "store",
        {{"load", {{"path", ArgType::string}, {"options", ArgType::object, true}}, Affinity::serial},
         {"get_store", {{"path", ArgType::string}}, Affinity::serial},
         {"get", {rid, key}, Affinity::serial},
         {"set", {rid, key, {"value", ArgType::any}}, Affinity::serial},
         {"has", {rid, key}, Affinity::serial},
         {"delete", {rid, key}, Affinity::serial},
         {"clear", {rid}, Affinity::serial},
         {"reset", {rid}, Affinity::serial},
         {"keys", {rid}, Affinity::serial},
         {"values", {rid}, Affinity::serial},
         {"entries", {rid}, Affinity::serial},
         {"length", {rid}, Affinity::serial},
         {"reload", {rid}, Affinity::serial},
         {"save", {rid}, Affinity::serial}}};
    return declaration;
}

StoreService::StoreService(std::string base_dir, std::chrono::milliseconds autosave_delay)
    : impl_(std::make_shared<Impl>()) {
    impl_->base_dir = std::move(base_dir);
    impl_->delay = autosave_delay;
    impl_->saver = std::thread([impl = impl_.get()] { impl->run_saver(); });
}

StoreService::~StoreService() {
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        impl_->stopping = true;
    }
    impl_->wake.notify_all();
    impl_->saver.join();
    impl_->flush_all();
}

const ServiceDeclaration& StoreService::declaration() const { return store_declaration(); }

void StoreService::handle(const Invocation& call, Respond respond) {
    Outcome outcome;
    try {
        outcome = impl_->run(call);
    } catch (const std::exception& error) {
        outcome = Outcome::failure(error.what());
    }
    respond(std::move(outcome));
}

void StoreService::flush_all() { impl_->flush_all(); }

std::shared_ptr<StoreService> make_store_service(std::string base_dir) {
    return std::make_shared<StoreService>(std::move(base_dir));
}

}  // namespace quillharbor::services
