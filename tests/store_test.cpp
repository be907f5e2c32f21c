// The key-value store service against real files in a private folder.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "services/store.h"
#include "test_files.h"

namespace qs = quillharbor::services;
using qs::Json;
using namespace std::chrono_literals;

namespace {

// Assumes the service calls back before invoke returns: the callback writes into this frame's
// locals by reference. A service that never answers gives a not-ok "no answer" outcome and a
// failed expectation naming the command.
qs::Outcome call(qs::Service& service, const std::string& command, Json args = Json::object()) {
    qs::Outcome answer = qs::Outcome::failure("no answer");
    bool answered = false;
    service.invoke(qs::Invocation{command, std::move(args), "main"}, [&](qs::Outcome outcome) {
        answer = std::move(outcome);
        answered = true;
    });
    EXPECT_TRUE(answered) << command;
    return answer;
}

using testfiles::exists;
using testfiles::read_text;
using testfiles::write_text;

// Names in the order readdir gives them, unsorted, unlike testfiles::listing. The tests compare
// the result with a one-name vector or an empty one. A folder that cannot be opened gives an empty
// vector.
std::vector<std::string> folder_entries(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        ::closedir(dir);
    }
    return names;
}

// Checks the condition first, so one that already holds returns true at once. After that it checks
// about every 5 ms, roughly 600 times under the default 3 s, and returns false only once the
// deadline has passed.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 3s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Each test gets a new folder, root, with the store's data directory one level below it. That lets
// a test check that nothing escaped into root and keep a hard link outside the data directory.
class StoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = testfiles::make_temp_folder("qh-store");
        ASSERT_FALSE(root.empty());
        base = root + "/com.quillharbor.desktop";
        // Cannot meet an existing folder, since root was just made empty; the 0700 mode keeps the
        // data directory private.
        ASSERT_EQ(::mkdir(base.c_str(), 0700), 0);
    }
    void TearDown() override { testfiles::remove_tree(root); }

    // The second argument is the wait before an auto-save write. The auto-save tests pass 20 ms to
    // see a write soon, and an hour so that only a flush or destruction can write.
    std::unique_ptr<qs::StoreService> service(std::chrono::milliseconds delay = 20ms) {
        return std::make_unique<qs::StoreService>(base, delay);
    }

    // Returns the store handle, read from the answer as a signed integer. On failure it returns -1
    // after recording the error, so later calls with that handle fail instead of reaching some
    // other store.
    static std::int64_t load(qs::Service& store, const std::string& path, Json options = Json::object()) {
        auto outcome = call(store, "load", {{"path", path}, {"options", std::move(options)}});
        EXPECT_TRUE(outcome.ok) << outcome.error;
        return outcome.ok ? outcome.value.get<std::int64_t>() : -1;
    }

    std::string file(const std::string& name) const { return base + "/" + name; }

    std::string root;
    std::string base;
};

// The handle is keyed by the file, not by the options or the spelling. A later load with different
// options, or as "./settings.json", returns the same handle, so a set through one is seen through
// the other.
TEST_F(StoreTest, EveryLoadOfOneFileSharesOneStore) {
    auto store = service();
    const auto first = load(*store, "settings.json", {{"autoSave", true}, {"defaults", {{"theme", "light"}}}});
    const auto again = load(*store, "settings.json", {{"autoSave", true}});
    const auto spelled = load(*store, "./settings.json");
    EXPECT_EQ(first, again);
    EXPECT_EQ(first, spelled);
    // A different file gets a different handle.
    EXPECT_NE(first, load(*store, "vault.meta.json"));

    ASSERT_TRUE(call(*store, "set", {{"rid", again}, {"key", "theme"}, {"value", "dark"}}).ok);
    EXPECT_EQ(call(*store, "get", {{"rid", first}, {"key", "theme"}}).value, Json::array({"dark", true}));
    // An absent key is told apart from a stored null.
    EXPECT_EQ(call(*store, "get", {{"rid", first}, {"key", "skin"}}).value, Json::array({nullptr, false}));
    ASSERT_TRUE(call(*store, "set", {{"rid", first}, {"key", "skin"}, {"value", nullptr}}).ok);
    EXPECT_EQ(call(*store, "get", {{"rid", first}, {"key", "skin"}}).value, Json::array({nullptr, true}));

    // get_store only looks a path up: it answers the handle of a loaded file and null for one
    // never loaded, without loading it.
    EXPECT_EQ(call(*store, "get_store", {{"path", "settings.json"}}).value, Json(first));
    EXPECT_TRUE(call(*store, "get_store", {{"path", "other.json"}}).value.is_null());

    // The exact message is compared, so it must keep carrying the handle number.
    auto unknown = call(*store, "get", {{"rid", 999}, {"key", "theme"}});
    EXPECT_FALSE(unknown.ok);
    EXPECT_EQ(unknown.error, "存储句柄 999 无效");
}

// Defaults come first, then keys in the order they were set. Hence ["a","c","b"] and not the
// sorted ["a","b","c"].
TEST_F(StoreTest, KeyOperationsKeepInsertionOrder) {
    auto store = service();
    const auto rid = load(*store, "list.json", {{"autoSave", false}, {"defaults", {{"a", 1}}}});
    ASSERT_TRUE(call(*store, "set", {{"rid", rid}, {"key", "c"}, {"value", 3}}).ok);
    ASSERT_TRUE(call(*store, "set", {{"rid", rid}, {"key", "b"}, {"value", {{"nested", true}}}}).ok);
    EXPECT_EQ(call(*store, "keys", {{"rid", rid}}).value, Json::parse(R"(["a","c","b"])"));
    EXPECT_EQ(call(*store, "values", {{"rid", rid}}).value, Json::parse(R"([1,3,{"nested":true}])"));
    EXPECT_EQ(call(*store, "entries", {{"rid", rid}}).value, Json::parse(R"([["a",1],["c",3],["b",{"nested":true}]])"));
    EXPECT_EQ(call(*store, "length", {{"rid", rid}}).value, Json(3));
    EXPECT_EQ(call(*store, "has", {{"rid", rid}, {"key", "c"}}).value, Json(true));
    // delete answers whether the key was there: true the first time, false for the same key again.
    EXPECT_EQ(call(*store, "delete", {{"rid", rid}, {"key", "c"}}).value, Json(true));
    EXPECT_EQ(call(*store, "delete", {{"rid", rid}, {"key", "c"}}).value, Json(false));
    EXPECT_EQ(call(*store, "has", {{"rid", rid}, {"key", "c"}}).value, Json(false));
    // reset goes back to the defaults only, dropping "b"; clear then empties even the defaults,
    // leaving a length of 0.
    ASSERT_TRUE(call(*store, "reset", {{"rid", rid}}).ok);
    EXPECT_EQ(call(*store, "entries", {{"rid", rid}}).value, Json::parse(R"([["a",1]])"));
    ASSERT_TRUE(call(*store, "clear", {{"rid", rid}}).ok);
    EXPECT_EQ(call(*store, "length", {{"rid", rid}}).value, Json(0));

    // Malformed arguments are refused: a set with no value, a key that is a number, and a handle
    // given as a string.
    EXPECT_FALSE(call(*store, "set", {{"rid", rid}, {"key", "x"}}).ok);
    EXPECT_FALSE(call(*store, "get", {{"rid", rid}, {"key", 7}}).ok);
    EXPECT_FALSE(call(*store, "get", {{"rid", "1"}, {"key", "x"}}).ok);
}

// Writes two-space indented JSON in insertion order with no trailing newline. The file mode ends
// up 0600.
TEST_F(StoreTest, SaveWritesTwoSpaceJsonAtomicallyAndPrivately) {
    auto store = service();
    const auto rid = load(*store, "settings.json", {{"autoSave", false}});
    ASSERT_TRUE(call(*store, "set", {{"rid", rid}, {"key", "theme"}, {"value", "dark"}}).ok);
    ASSERT_TRUE(call(*store, "set", {{"rid", rid}, {"key", "sidebarCollapsed"}, {"value", true}}).ok);
    ASSERT_TRUE(call(*store, "save", {{"rid", rid}}).ok);
    EXPECT_EQ(read_text(file("settings.json")), "{\n  \"theme\": \"dark\",\n  \"sidebarCollapsed\": true\n}");

    // A second link to the old file keeps the old bytes: the save replaced the file by a new
    // one instead of writing into it.
    ASSERT_EQ(::link(file("settings.json").c_str(), (root + "/old-link").c_str()), 0);
    // The link was made before this save. Because the old link still reads the first bytes, the
    // save put a new file in place rather than overwriting the old one.
    ASSERT_TRUE(call(*store, "set", {{"rid", rid}, {"key", "skin"}, {"value", "berry"}}).ok);
    ASSERT_TRUE(call(*store, "save", {{"rid", rid}}).ok);
    EXPECT_EQ(read_text(root + "/old-link"), "{\n  \"theme\": \"dark\",\n  \"sidebarCollapsed\": true\n}");
    EXPECT_EQ(Json::parse(read_text(file("settings.json")))["skin"], "berry");

    struct stat st {};
    ASSERT_EQ(::stat(file("settings.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The folder holds only the target, so whatever the replacement was written through did not
    // stay behind.
    EXPECT_EQ(folder_entries(base), std::vector<std::string>{"settings.json"});  // no temporary left
}

TEST_F(StoreTest, DefaultsSeedOnlyAFileThatDoesNotExistYet) {
    const Json defaults = {{"theme", "light"}, {"skin", "violet"}, {"sidebarCollapsed", false}};
    write_text(file("settings.json"), R"({"accent":"berry"})");
    auto store = service();

    // fresh.json does not exist, so the defaults fill it and skin is found.
    const auto fresh = load(*store, "fresh.json", {{"autoSave", true}, {"defaults", defaults}});
    EXPECT_EQ(call(*store, "get", {{"rid", fresh}, {"key", "skin"}}).value, Json::array({"violet", true}));

    // settings.json already exists, so the defaults are ignored: only "accent" is there, and skin
    // reads as absent.
    const auto older = load(*store, "settings.json", {{"autoSave", true}, {"defaults", defaults}});
    EXPECT_EQ(call(*store, "keys", {{"rid", older}}).value, Json::parse(R"(["accent"])"));
    EXPECT_EQ(call(*store, "get", {{"rid", older}, {"key", "accent"}}).value, Json::array({"berry", true}));
    EXPECT_EQ(call(*store, "get", {{"rid", older}, {"key", "skin"}}).value, Json::array({nullptr, false}));
    // Waits five times the 20 ms auto-save delay, giving any write a chance to happen before
    // checking that loading wrote nothing.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(read_text(file("settings.json")), R"({"accent":"berry"})");  // loading wrote nothing

    ASSERT_TRUE(call(*store, "set", {{"rid", older}, {"key", "theme"}, {"value", "dark"}}).ok);
    ASSERT_TRUE(call(*store, "save", {{"rid", older}}).ok);
    // The existing key keeps its first place and the new one follows it. The file, compact before,
    // is now written indented.
    EXPECT_EQ(read_text(file("settings.json")), "{\n  \"accent\": \"berry\",\n  \"theme\": \"dark\"\n}");
}

TEST_F(StoreTest, DamagedFileIsRefusedAndLeftAsItIs) {
    // The empty file counts as damaged too, as do valid JSON that is not an object, such as an
    // array, a string or null.
    const std::vector<std::string> contents = {"not json", "{\"theme\": ", "[1, 2]", "\"text\"", "null", ""};
    for (const auto& content : contents) {
        SCOPED_TRACE(content);
        write_text(file("settings.json"), content);
        // A new service per content, so no store kept from the previous case can answer.
        auto store = service();
        // The second attempt must fail the same way: a refused load leaves no store behind that a
        // retry would hand out.
        for (int attempt = 0; attempt < 2; ++attempt) {
            auto outcome = call(*store, "load", {{"path", "settings.json"}, {"options", {{"autoSave", true}}}});
            ASSERT_FALSE(outcome.ok);
            EXPECT_NE(outcome.error.find("无法读取存储文件“" + file("settings.json") + "”"), std::string::npos)
                << outcome.error;
            EXPECT_NE(outcome.error.find("损坏"), std::string::npos) << outcome.error;
        }
        // A flush and then destruction run any pending or final write. The file must still hold
        // the damaged text afterwards.
        store->flush_all();
        store.reset();
        EXPECT_EQ(read_text(file("settings.json")), content);
    }
}

TEST_F(StoreTest, StoreWhoseFileWasDamagedMeanwhileNeverOverwritesIt) {
    auto store = service();
    const auto rid = load(*store, "settings.json", {{"autoSave", true}});
    ASSERT_TRUE(call(*store, "set", {{"rid", rid}, {"key", "theme"}, {"value", "dark"}}).ok);
    ASSERT_TRUE(call(*store, "save", {{"rid", rid}}).ok);

    write_text(file("settings.json"), "{broken");
    // The failed reload keeps the values held in memory: theme still reads "dark".
    EXPECT_FALSE(call(*store, "reload", {{"rid", rid}}).ok);
    EXPECT_EQ(call(*store, "get", {{"rid", rid}, {"key", "theme"}}).value, Json::array({"dark", true}));
    ASSERT_TRUE(call(*store, "set", {{"rid", rid}, {"key", "theme"}, {"value", "light"}}).ok);
    // Once the file is found damaged, the save is refused with an error naming the path, and the
    // value "light" never reaches the disk.
    auto saved = call(*store, "save", {{"rid", rid}});
    EXPECT_FALSE(saved.ok);
    EXPECT_NE(saved.error.find(file("settings.json")), std::string::npos) << saved.error;
    store.reset();  // also the write at the end
    EXPECT_EQ(read_text(file("settings.json")), "{broken");
}

TEST_F(StoreTest, ReloadTakesTheFileAgain) {
    auto store = service();
    const auto rid = load(*store, "settings.json", {{"autoSave", false}});
    write_text(file("settings.json"), R"({"skin":"ocean"})");
    // Reload replaces what is held in memory with the file's contents: the entries are exactly
    // those written, with nothing kept from before.
    ASSERT_TRUE(call(*store, "reload", {{"rid", rid}}).ok);
    EXPECT_EQ(call(*store, "entries", {{"rid", rid}}).value, Json::parse(R"([["skin","ocean"]])"));
}

TEST_F(StoreTest, NamesOutsideTheDataDirectoryAreRefused) {
    struct Case {
        std::string name;
        std::string message;
    };
    // Refused are absolute paths, any ".." component including a last one, an embedded NUL, the
    // empty name, and names that point at a folder ("sub/", "."). Each exact message is compared.
    const std::vector<Case> cases = {
        {"/tmp/settings.json", "存储文件名必须是相对路径：/tmp/settings.json"},
        {"../settings.json", "存储文件名不能包含“..”：../settings.json"},
        {"a/../../settings.json", "存储文件名不能包含“..”：a/../../settings.json"},
        {"sub/..", "存储文件名不能包含“..”：sub/.."},
        {std::string("settings.json\0.txt", 18), "存储文件名中不能包含空字符"},
        {"", "存储文件名不能为空"},
        {"sub/", "存储文件名必须指向一个文件：sub/"},
        {".", "存储文件名必须指向一个文件：."},
    };
    auto store = service();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto outcome = call(*store, "load", {{"path", c.name}});
        EXPECT_FALSE(outcome.ok);
        EXPECT_EQ(outcome.error, c.message);
    }
    // A refused name creates nothing, neither in the data directory nor beside it in root.
    EXPECT_TRUE(folder_entries(base).empty());
    EXPECT_FALSE(exists(root + "/settings.json"));

    // Sub-folders of the data directory are fine and are made private.
    const auto rid = load(*store, "sub/deeper/x.json");
    ASSERT_TRUE(call(*store, "save", {{"rid", rid}}).ok);
    EXPECT_EQ(read_text(file("sub/deeper/x.json")), "{}");
    struct stat st {};
    ASSERT_EQ(::stat(file("sub").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(StoreTest, AutoSaveWritesSoonAfterAChange) {
    auto store = service(20ms);
    const auto on = load(*store, "on.json", {{"autoSave", true}});
    const auto off = load(*store, "off.json", {{"autoSave", false}});
    ASSERT_TRUE(call(*store, "set", {{"rid", on}, {"key", "theme"}, {"value", "dark"}}).ok);
    ASSERT_TRUE(call(*store, "set", {{"rid", off}, {"key", "theme"}, {"value", "dark"}}).ok);
    // The write comes within eventually's 3 s, with a 20 ms delay. The delete also schedules a
    // write, which leaves "{}".
    EXPECT_TRUE(eventually([&] { return read_text(file("on.json")) == "{\n  \"theme\": \"dark\"\n}"; }));
    ASSERT_TRUE(call(*store, "delete", {{"rid", on}, {"key", "theme"}}).ok);
    EXPECT_TRUE(eventually([&] { return read_text(file("on.json")) == "{}"; }));
    // With autoSave off, no write happens even after five delays, so off.json is never made.
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(exists(file("off.json")));
}

TEST_F(StoreTest, PendingAutoSaveIsFlushed) {
    // A delay far longer than the test: only the flush can have written the files.
    auto store = service(std::chrono::hours(1));
    // With an hour's delay, the change is still pending and the file is absent until flush_all
    // writes it.
    const auto first = load(*store, "first.json", {{"autoSave", true}});
    ASSERT_TRUE(call(*store, "set", {{"rid", first}, {"key", "n"}, {"value", 1}}).ok);
    EXPECT_FALSE(exists(file("first.json")));
    store->flush_all();
    EXPECT_EQ(read_text(file("first.json")), "{\n  \"n\": 1\n}");

    const auto second = load(*store, "second.json", {{"autoSave", true}});
    ASSERT_TRUE(call(*store, "set", {{"rid", second}, {"key", "n"}, {"value", 2}}).ok);
    // Destroying the service writes the change still pending for second.json.
    store.reset();
    EXPECT_EQ(read_text(file("second.json")), "{\n  \"n\": 2\n}");
}

}  // namespace
