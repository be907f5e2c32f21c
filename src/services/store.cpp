/*
 * Keeps JSON object documents in memory, one per resolved file path, and writes them back to disk.
 * load resolves a name with resolve_store_path, reads the file once and registers a Store under a
 * new rid. Later commands find that store by rid through store_of and change its data under the
 * service's mutex. Each change goes through changed, which schedules a write; the saver thread
 * started by the constructor wakes at the earliest due time and calls write outside the service's
 * mutex. save writes at once, reload replaces the data from disk, and the destructor stops the
 * saver and then writes what is still unsaved.
 */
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

// One loaded file's state, held by shared_ptr in the maps, in the saver's list of due stores and
// in running commands, so it stays alive while any of them uses it.
struct Store {
    explicit Store(std::string path) : path(std::move(path)) {}

    const std::string path;
    // Held across a whole write, so that files are written in the order their contents
    // were taken and an older snapshot never lands after a newer one.
    std::mutex write_mutex;

    // The rest is guarded by the service's mutex.
    Json data = Json::object();
    // Kept for reset, which puts these back as the data.
    Json defaults = Json::object();
    bool auto_save = true;
    std::uint64_t version = 0;        // bumped by every change
    std::uint64_t saved_version = 0;  // the version the file holds
    // save_due and due describe one pending autosave: changed sets them, and they are cleared when
    // write takes its snapshot or when a reload succeeds.
    bool save_due = false;
    Clock::time_point due;
    // Set when the file turned out damaged on reload: it is kept as it is, so nothing of
    // the user's is overwritten before someone has looked at it.
    std::string refusal;
};

// Settings and vault state are a few hundred bytes; a file far beyond that is not ours.
constexpr std::size_t kStoreFileLimit = 1024u * 1024u;

// Wraps a path in typographic quotes for the refusal texts.
std::string quoted(const std::string& path) { return "“" + path + "”"; }

// What a store file holds. A file that is there but is not a JSON object is `damaged`: it
// is refused and left exactly as it is.
struct FileContent {
    enum class Kind { missing, object, damaged, unreadable } kind = Kind::missing;
    Json object;
    std::string error;  // a sentence naming the file, for damaged and unreadable
};

// Reads at most kStoreFileLimit bytes. Only an error whose text equals ENOENT's counts as missing,
// which load treats as a new file; any other read error is unreadable. Text that fails to parse
// (discarded) or parses to a non-object is damaged.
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

}  // namespace

// The checks run in order: NUL, empty, leading '/', any ".." component, then no components or a
// trailing '/'. Accepted components are joined one by one onto base_dir, so "sub/a.json" under
// base "/d" becomes the join of "/d", "sub" and "a.json". This joined path is also the key that
// makes two loads of one file share a rid.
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

// All of the service's state. `stores` and `rid_by_path` map each loaded file both ways, and rids
// start at 1 and only count up.
struct StoreService::Impl {
    std::string base_dir;
    std::chrono::milliseconds delay;

    std::mutex mutex;
    std::condition_variable wake;
    std::map<std::string, std::int64_t> rid_by_path;
    std::map<std::int64_t, std::shared_ptr<Store>> stores;
    std::int64_t next_rid = 1;
    bool stopping = false;
    // Runs run_saver from construction until the destructor sets stopping and joins it.
    std::thread saver;

    // Caller holds `mutex`.
    std::shared_ptr<Store> find(std::int64_t rid) {
        auto it = stores.find(rid);
        return it == stores.end() ? nullptr : it->second;
    }

    // Caller holds `mutex`.
    void changed(Store& store) {
        // Every change bumps version. With autoSave, only the first change since the last snapshot
        // sets a due time and wakes the saver. With a 100 ms delay and changes at 0, 40 and 90 ms,
        // one write at about 100 ms carries all three; a change made after write took its snapshot
        // sets save_due anew.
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
        // write_mutex is taken before the service's mutex and held through the disk write. A
        // snapshot taken later therefore can't be written first, and reload can't read a
        // half-written file.
        std::lock_guard<std::mutex> writing(store.write_mutex);
        std::string text;
        std::uint64_t version = 0;
        {
            std::lock_guard<std::mutex> lock(mutex);
            // A store whose file reload found damaged refuses every write until a successful
            // reload clears the refusal.
            if (!store.refusal.empty()) return fail(store.refusal);
            // save_due is cleared with the snapshot, so changes made while the file is being
            // written schedule a new save. After a failed write, the store is written again only
            // by a later change, save or flush_all; flush_all still sees version ahead of
            // saved_version.
            store.save_due = false;
            // error_handler_t::replace substitutes invalid UTF-8 in strings instead of throwing,
            // and the output is indented by two spaces.
            text = store.data.dump(2, ' ', false, Json::error_handler_t::replace);
            version = store.version;
        }
        const std::string failed = "无法保存存储文件" + quoted(store.path) + "：";
        // Parent directories are made first because a name may hold subdirectories. The file is
        // then replaced atomically with mode 0600.
        if (auto made = create_directories(parent_path(store.path)); !made) return fail(failed + made.error());
        if (auto written = write_file_atomic(store.path, text, 0600); !written) return fail(failed + written.error());
        std::lock_guard<std::mutex> lock(mutex);
        // saved_version only moves forward and records the version this snapshot held, not the
        // current one, so changes made meanwhile still count as unsaved.
        if (version > store.saved_version) store.saved_version = version;
        return {};
    }

    // Used by the saver and flush_all, which have no caller to answer, so their failures go to the
    // log.
    void write_logged(Store& store) {
        if (auto written = write(store); !written) log_target("quillharbor_lib")->warn("{}", written.error());
    }

    // Each pass scans all stores under the mutex, collecting those past due and keeping the
    // earliest future due time. The mutex is released for the writes because write takes it
    // itself, and then the scan starts over. With nothing due, the thread sleeps until that
    // earliest time or until changed or the destructor notifies; a spurious wakeup just rescans.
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

    // Picks every autoSave store that has a pending save or a version the file does not hold yet,
    // which also covers one whose last write failed. Stores without autoSave are left to save. The
    // list is taken under the mutex and written after releasing it.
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

    // Options are checked before the mutex is taken, and null values count as absent. Under the
    // mutex, a path already loaded returns its rid and ignores these options. Reading the file
    // while the mutex is held keeps two loads of one path from registering twice. Damaged or
    // unreadable files are refused, and no store is registered for them.
    Outcome load(const Args& args) {
        auto path = resolve_store_path(base_dir, *args.text("path"));
        if (!path) return Outcome::failure(path.error());

        // The options' own keys are not in the declaration and keep their checks.
        bool auto_save = true;
        Json defaults = Json::object();
        if (args.has("options")) {
            const Json* options = &args.value("options");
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

    // Only looks the resolved path up; it never reads the file or registers a store.
    Outcome get_store(const Args& args) {
        auto path = resolve_store_path(base_dir, *args.text("path"));
        if (!path) return Outcome::failure(path.error());
        std::lock_guard<std::mutex> lock(mutex);
        auto known = rid_by_path.find(*path);
        return Outcome::success(known == rid_by_path.end() ? Json(nullptr) : Json(known->second));
    }

    // On damage the refusal is set, so later writes leave the file alone. An unreadable or missing
    // file fails and leaves the data and the refusal as they were. On success the data is
    // replaced, any pending autosave is dropped, and version is bumped and marked saved in one
    // step, so flush_all sees nothing to write.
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

    // The store a command names by its handle, or the refusal.
    Result<std::shared_ptr<Store>> store_of(const Args& args) {
        // The lock is held only for the lookup; the returned shared_ptr keeps the store alive
        // after the lock is released.
        const std::int64_t rid = *args.integer("rid");
        std::lock_guard<std::mutex> lock(mutex);
        if (auto store = find(rid)) return store;
        return fail("存储句柄 " + std::to_string(rid) + " 无效");
    }

    // Runs `body` with the store the command names and its data, under the service's mutex.
    template <class Body>
    Outcome with_data(const Args& args, Body body) {
        // The mutex is taken again after store_of released it. The body thus sees the data and may
        // call changed, which needs that mutex held.
        auto store = store_of(args);
        if (!store) return Outcome::failure(store.error());
        std::lock_guard<std::mutex> lock(mutex);
        return body(**store, (*store)->data);
    }

    Outcome save(const Args& args) {
        // Writes at once on the calling thread, also for stores without autoSave, and answers with
        // the write's refusal or error.
        auto store = store_of(args);
        if (!store) return Outcome::failure(store.error());
        if (auto written = write(**store); !written) return Outcome::failure(written.error());
        return Outcome::success();
    }

    Outcome reload(const Args& args) {
        auto store = store_of(args);
        if (!store) return Outcome::failure(store.error());
        return reload(**store);
    }

    // Every key, value or entry, in the order the keys were first set.
    template <class Item>
    Outcome list(const Args& args, Item item) {
        // The item callback turns each iterator over the data object into one element, and the
        // list is built under the mutex.
        return with_data(args, [&](Store&, Json& data) {
            Json list = Json::array();
            for (auto it = data.begin(); it != data.end(); ++it) list.push_back(item(it));
            return Outcome::success(std::move(list));
        });
    }
};

// The declaration is built once, on the first call. on_stores adapts each lambda on Impl to the
// CommandBody signature by reaching through the service's impl_, and rid and key are argument
// declarations shared by several commands.
const ServiceDeclaration& StoreService::commands() {
    using Impl = StoreService::Impl;
    // A command's body on the service's state.
    const auto on_stores = [](auto body) -> CommandBody {
        return [body](StoreService& service, const Args& args) { return body(*service.impl_, args); };
    };
    const ArgDeclaration rid{"rid", ArgType::integer};
    const ArgDeclaration key{"key", ArgType::string};
    static const ServiceDeclaration declaration{
        "store",
        {{"load", {{"path", ArgType::string}, {"options", ArgType::object, true}}, Affinity::serial,
          on_stores([](Impl& stores, const Args& args) { return stores.load(args); })},
         {"get_store", {{"path", ArgType::string}}, Affinity::serial,
          on_stores([](Impl& stores, const Args& args) { return stores.get_store(args); })},
         {"get", {rid, key}, Affinity::serial, on_stores([](Impl& stores, const Args& args) {
              return stores.with_data(args, [&](Store&, Json& data) {
                  auto it = data.find(*args.text("key"));
                  // Answers a pair so that a stored null can be told from a missing key.
                  if (it == data.end()) return Outcome::success(Json::array({nullptr, false}));
                  return Outcome::success(Json::array({*it, true}));
              });
          })},
         {"set", {rid, key, {"value", ArgType::any}}, Affinity::serial, on_stores([](Impl& stores, const Args& args) {
              return stores.with_data(args, [&](Store& store, Json& data) {
                  // Any JSON value is stored as it is, replacing an earlier one under the key.
                  data[*args.text("key")] = args.value("value");
                  stores.changed(store);
                  return Outcome::success();
              });
          })},
         {"has", {rid, key}, Affinity::serial, on_stores([](Impl& stores, const Args& args) {
              return stores.with_data(
                  args, [&](Store&, Json& data) { return Outcome::success(data.contains(*args.text("key"))); });
          })},
         {"delete", {rid, key}, Affinity::serial, on_stores([](Impl& stores, const Args& args) {
              return stores.with_data(args, [&](Store& store, Json& data) {
                  // Only an actual removal counts as a change, so deleting an absent key schedules
                  // no write.
                  const bool existed = data.erase(*args.text("key")) > 0;
                  if (existed) stores.changed(store);
                  return Outcome::success(existed);
              });
          })},
         {"clear", {rid}, Affinity::serial, on_stores([](Impl& stores, const Args& args) {
              return stores.with_data(args, [&](Store& store, Json& data) {
                  data = Json::object();
                  stores.changed(store);
                  return Outcome::success();
              });
          })},
         {"reset", {rid}, Affinity::serial, on_stores([](Impl& stores, const Args& args) {
              return stores.with_data(args, [&](Store& store, Json& data) {
                  // These are the defaults given by the load that created the store.
                  data = store.defaults;
                  stores.changed(store);
                  return Outcome::success();
              });
          })},
         {"keys", {rid}, Affinity::serial, on_stores([](Impl& stores, const Args& args) {
              return stores.list(args, [](auto it) { return Json(it.key()); });
          })},
         {"values", {rid}, Affinity::serial, on_stores([](Impl& stores, const Args& args) {
              return stores.list(args, [](auto it) { return it.value(); });
          })},
         {"entries", {rid}, Affinity::serial, on_stores([](Impl& stores, const Args& args) {
              return stores.list(args, [](auto it) { return Json::array({it.key(), it.value()}); });
          })},
         {"length", {rid}, Affinity::serial, on_stores([](Impl& stores, const Args& args) {
              return stores.with_data(args, [](Store&, Json& data) { return Outcome::success(data.size()); });
          })},
         {"reload", {rid}, Affinity::serial,
          on_stores([](Impl& stores, const Args& args) { return stores.reload(args); })},
         {"save", {rid}, Affinity::serial,
          on_stores([](Impl& stores, const Args& args) { return stores.save(args); })}}};
    return declaration;
}

// One store's commands land in the order the page sent them: two quick writes of one key
// must leave the last one shown.
const ServiceDeclaration& store_declaration() { return StoreService::commands(); }

StoreService::StoreService(std::string base_dir, std::chrono::milliseconds autosave_delay)
    : impl_(std::make_shared<Impl>()) {
    impl_->base_dir = std::move(base_dir);
    impl_->delay = autosave_delay;
    // The thread gets a raw pointer to Impl, which stays valid because the destructor joins the
    // thread before impl_ goes.
    impl_->saver = std::thread([impl = impl_.get()] { impl->run_saver(); });
}

StoreService::~StoreService() {
    {
        // stopping is set under the mutex, so the saver cannot miss it between its check and its
        // wait. After the join, flush_all writes on this thread what the saver left pending.
        std::lock_guard<std::mutex> lock(impl_->mutex);
        impl_->stopping = true;
    }
    impl_->wake.notify_all();
    impl_->saver.join();
    impl_->flush_all();
}

const ServiceDeclaration& StoreService::declaration() const { return store_declaration(); }

void StoreService::flush_all() { impl_->flush_all(); }

std::shared_ptr<StoreService> make_store_service(std::string base_dir) {
    return std::make_shared<StoreService>(std::move(base_dir));
}

}  // namespace quillharbor::services
