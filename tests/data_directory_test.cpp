/*
 * Covers the start-up side of the data location: the fixed list of data entries, reading and
 * writing the small location document, choosing the base folder from environment variables, and
 * preparing the active folder. TempDir gives each test its own scratch folder and removes it
 * afterwards. env_of turns a map into an environment lookup, so base_directory and
 * prepare_data_directory run without reading the real environment. Location documents are written
 * with write_location_record and read back with read_location_record to check round trips, and
 * start-up is driven by the documents placed in the default folder.
 */
#include <dirent.h>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "data_directory.h"
#include "support/atomic_file.h"
#include "support/paths.h"
#include "test_files.h"

using namespace quillharbor;
using namespace std::string_literals;

namespace {

class TempDir : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = testfiles::make_temp_folder("qh-datadir");
        ASSERT_FALSE(root_.empty());
    }
    // Removes the whole scratch tree, including whatever a test left in it.
    void TearDown() override { testfiles::remove_tree(root_); }

    std::string path(const std::string& name) const { return root_ + "/" + name; }

    static void put(const std::string& file, const std::string& bytes) {
        // Unlike the data-folder fixture's put, this one neither creates parent folders nor checks
        // that the write succeeded.
        std::ofstream(file, std::ios::binary) << bytes;
    }
    static std::string get(const std::string& file) {
        auto text = read_file(file);
        // A failed read turns into a marker string, so a comparison fails and shows the marker.
        return text.ok() ? *text : "<unreadable>";
    }
    static bool exists(const std::string& file) { return testfiles::exists(file); }
    static bool is_dir(const std::string& file) {
        struct stat st {};
        return ::stat(file.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    static std::set<std::string> listing(const std::string& folder) { return testfiles::listing(folder); }

    std::string root_;
};

// The lambda owns its own copy of the map. A name that is not in the map reads as absent
// (nullopt), which is not the same as an empty value.
EnvLookup env_of(std::map<std::string, std::string> vars) {
    return [vars = std::move(vars)](const char* name) -> std::optional<std::string> {
        auto found = vars.find(name);
        if (found == vars.end()) return std::nullopt;
        return found->second;
    };
}

}  // namespace

TEST(DataEntries, FixedOrderAndKinds) {
    // Exactly six entries; only the sixth, restore-points, is a folder.
    ASSERT_EQ(kDataEntries.size(), 6u);
    const char* names[] = {"quillharbor.db", "quillharbor.db-wal", "quillharbor.db-shm",
                           "credentials.hold", "vault.salt", "restore-points"};
    for (std::size_t i = 0; i < kDataEntries.size(); ++i) {
        EXPECT_EQ(kDataEntries[i].name, names[i]);
        EXPECT_EQ(kDataEntries[i].kind, i == 5 ? EntryKind::folder : EntryKind::file);
    }
}

using ReadLocationRecord = TempDir;

// A document is accepted only if it holds a single JSON object with exactly one string path key,
// or a one-element string array, with nothing but white space around it. The path must be
// absolute, not empty, free of NUL and valid UTF-8. Extra keys are allowed, but a repeated path is
// refused even when both values match. Invalid UTF-8 is refused even in a value that is skipped,
// and so is a leading byte-order mark.
TEST_F(ReadLocationRecord, AcceptedAndRefusedDocuments) {
    struct Case {
        const char* label;
        std::string text;
        std::optional<std::string> path;
    };
    const std::optional<std::string> none;
    const Case cases[] = {
        {"compact object", R"({"path":"/data/qh"})", "/data/qh"},
        {"further key after", R"({"path":"/data/qh","note":{"path":[1,2,{"x":null}]}})", "/data/qh"},
        {"further key before", R"({"v":2,"path":"/data/qh"})", "/data/qh"},
        {"one-element array", R"(["/data/qh"])", "/data/qh"},
        {"trailing line feed", "{\"path\":\"/data/qh\"}\n", "/data/qh"},
        {"white space around", " \t\r\n{ \"path\" : \"/data/qh\" }\r\n\t ", "/data/qh"},
        {"escapes decoded", R"({"path":"/data/\"q\\h\u0041"})", "/data/\"q\\hA"},
        {"Chinese folder", R"({"path":"/数据/栖羽台"})", "/数据/栖羽台"},
        {"trailing character", R"({"path":"/data/qh"}x)", none},
        {"second value", R"({"path":"/data/qh"}{})", none},
        {"path twice", R"({"path":"/data/a","path":"/data/b"})", none},
        {"path twice, same value", R"({"path":"/data/a","path":"/data/a"})", none},
        {"relative path", R"({"path":"data/qh"})", none},
        {"drive-letter path", R"({"path":"C:\\data"})", none},
        {"empty path", R"({"path":""})", none},
        {"NUL inside path", R"({"path":"/data\u0000/qh"})", none},
        {"number", R"({"path":42})", none},
        {"null", R"({"path":null})", none},
        {"array value", R"({"path":["/data/qh"]})", none},
        {"missing key", R"({"folder":"/data/qh"})", none},
        {"empty object", "{}", none},
        {"empty array", "[]", none},
        {"two-element array", R"(["/data/a","/data/b"])", none},
        {"array of number", "[7]", none},
        {"bare string", R"("/data/qh")", none},
        {"empty file", "", none},
        {"truncated", R"({"path":"/data/qh")", none},
        {"invalid UTF-8 in path", "{\"path\":\"/data/\xff\"}", none},
        {"invalid UTF-8 in skipped value", "{\"path\":\"/data/qh\",\"x\":\"\xc3\"}", none},
        {"byte-order mark", "\xEF\xBB\xBF{\"path\":\"/data/qh\"}", none},
    };
    // The same file is overwritten for each case.
    const std::string document = path("data-location.json");
    for (const auto& c : cases) {
        put(document, c.text);
        EXPECT_EQ(read_location_record(document), c.path) << c.label;
    }
    EXPECT_EQ(read_location_record(path("missing.json")), none);
    // Neither a missing file nor a folder is an error; both simply read as no record.
    EXPECT_EQ(read_location_record(root_), none) << "a folder is no document";
}

using WriteLocationRecord = TempDir;

// The document starts out world-readable, so the check shows that the write leaves it at 0600 and
// does not keep the old mode.
TEST_F(WriteLocationRecord, ReplacesTheDocumentPrivatelyAndLeavesNoSibling) {
    const std::string document = path("data-location.json");
    put(document, R"({"path":"/old/place"})");
    ::chmod(document.c_str(), 0644);

    ASSERT_TRUE(write_location_record(document, "/数据/新位置").ok());
    EXPECT_EQ(get(document), R"({"path":"/数据/新位置"})");
    // No temporary sibling may be left next to the document.
    EXPECT_EQ(listing(root_), std::set<std::string>{"data-location.json"});
    struct stat st {};
    ASSERT_EQ(::stat(document.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(read_location_record(document), "/数据/新位置");
}

TEST_F(WriteLocationRecord, EscapesOnlyWhatJsonRequires) {
    struct Case {
        std::string folder;
        std::string text;
    };
    const Case cases[] = {
        {"/a \"b\" \\c", R"({"path":"/a \"b\" \\c"})"},
        {"/tab\there\nnl", R"({"path":"/tab\there\nnl"})"},
        {"/ctl\x01\x1f\x7f", "{\"path\":\"/ctl\\u0001\\u001f\x7f\"}"},
        {"/слово/語/é", R"({"path":"/слово/語/é"})"},
    };
    const std::string document = path("data-location.pending.json");
    for (const auto& c : cases) {
        ASSERT_TRUE(write_location_record(document, c.folder).ok()) << c.folder;
        EXPECT_EQ(get(document), c.text);
        EXPECT_EQ(read_location_record(document), c.folder) << "round trip";
    }
    EXPECT_EQ(listing(root_), std::set<std::string>{"data-location.pending.json"});
}

TEST_F(WriteLocationRecord, RefusesWhatWouldReadBackAsNothing) {
    const std::string document = path("data-location.json");
    // The s suffix keeps the embedded NUL inside "/a\0b", and \xff makes the path invalid UTF-8;
    // each of these would read back as no record.
    for (std::string folder : {"relative/folder"s, ""s, "/a\0b"s, "/bad/\xff"s}) {
        auto written = write_location_record(document, folder);
        ASSERT_FALSE(written.ok());
        EXPECT_EQ(written.error().rfind("无法保存数据位置配置：", 0), 0u) << written.error();
    }
    // Refused folders are rejected before anything is written, so the document never appears.
    EXPECT_FALSE(exists(document));
}

TEST_F(WriteLocationRecord, EachStepFailsWithItsOwnMessage) {
    // The parent folder is missing, so writing the temporary file fails with ENOENT under the save
    // message.
    auto no_folder = write_location_record(path("missing/data-location.json"), "/data");
    ASSERT_FALSE(no_folder.ok());
    EXPECT_EQ(no_folder.error(), "无法保存数据位置配置：No such file or directory (os error 2)");

    // A folder where the document should be makes the rename fail; the sibling stays.
    const std::string document = path("data-location.json");
    ASSERT_EQ(::mkdir(document.c_str(), 0700), 0);
    put(document + "/keep", "x");
    auto blocked = write_location_record(document, "/data");
    ASSERT_FALSE(blocked.ok());
    // The rename onto a folder fails with EISDIR, which is reported under a different message than
    // the write step.
    EXPECT_EQ(blocked.error(), "无法启用新的数据位置：Is a directory (os error 21)");
    // The temporary sibling keeps the full record after the failed rename.
    EXPECT_EQ(get(path("data-location.writing")), R"({"path":"/data"})");
}

// The search order is APPDATA, then XDG_DATA_HOME, then HOME plus /.local/share, then TMPDIR, then
// /tmp. A value that is empty, relative or not UTF-8 counts as absent, and a trailing slash on
// HOME is dropped before /.local/share is added.
TEST(BaseDirectory, Table) {
    struct Case {
        const char* label;
        std::map<std::string, std::string> env;
        const char* base;
    };
    const Case cases[] = {
        {"APPDATA first", {{"APPDATA", "/w/appdata"}, {"XDG_DATA_HOME", "/x/data"}, {"HOME", "/home/u"}}, "/w/appdata"},
        {"XDG_DATA_HOME next", {{"XDG_DATA_HOME", "/x/data"}, {"HOME", "/home/u"}}, "/x/data"},
        {"HOME last", {{"HOME", "/home/u"}}, "/home/u/.local/share"},
        {"HOME with trailing slash", {{"HOME", "/home/u/"}}, "/home/u/.local/share"},
        {"empty values are absent", {{"APPDATA", ""}, {"XDG_DATA_HOME", ""}, {"HOME", "/home/u"}}, "/home/u/.local/share"},
        {"relative values are absent", {{"APPDATA", "appdata"}, {"XDG_DATA_HOME", "./x"}, {"HOME", "/home/u"}}, "/home/u/.local/share"},
        {"temp folder", {{"TMPDIR", "/var/tmp/qh"}}, "/var/tmp/qh"},
        {"relative TMPDIR", {{"HOME", ""}, {"TMPDIR", "tmp"}}, "/tmp"},
        {"nothing at all", {}, "/tmp"},
        {"APPDATA not UTF-8 is absent", {{"APPDATA", "/w/\xff"}, {"XDG_DATA_HOME", "/x/data"}}, "/x/data"},
        {"XDG_DATA_HOME not UTF-8 is absent", {{"XDG_DATA_HOME", "/x/\xc3"}, {"HOME", "/home/u"}}, "/home/u/.local/share"},
        {"HOME not UTF-8 is absent", {{"HOME", "/home/\xe4\xb8"}, {"TMPDIR", "/var/tmp/qh"}}, "/var/tmp/qh"},
    };
    for (const auto& c : cases) {
        auto env = env_of(c.env);
        EXPECT_EQ(base_directory(env), c.base) << c.label;
        // The default data folder is always the chosen base plus the application's folder name.
        EXPECT_EQ(default_data_directory(env), std::string(c.base) + "/com.quillharbor.desktop") << c.label;
    }
}

// Only HOME is set, so the default folder lies under the test's own home.
class PrepareDataDirectory : public TempDir {
protected:
    void SetUp() override {
        TempDir::SetUp();
        home_ = path("home");
        default_dir_ = home_ + "/.local/share/com.quillharbor.desktop";
        env_ = env_of({{"HOME", home_}});
    }
    // Creates the default folder first, because the location documents live inside it.
    void write_document(const char* name, const std::string& folder) {
        ASSERT_TRUE(create_directories(default_dir_).ok());
        ASSERT_TRUE(write_location_record(default_dir_ + "/" + name, folder).ok());
    }

    std::string home_;
    std::string default_dir_;
    EnvLookup env_;
};

// Nothing exists yet under home, so start-up has to create the whole chain and end with a 0700
// default folder.
TEST_F(PrepareDataDirectory, FirstStartMakesThePrivateDefaultFolder) {
    auto state = prepare_data_directory(env_);
    ASSERT_TRUE(state.ok()) << state.error();
    EXPECT_EQ(state->default_dir, default_dir_);
    EXPECT_EQ(state->current_dir, default_dir_);
    struct stat st {};
    ASSERT_EQ(::stat(default_dir_.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(PrepareDataDirectory, LocationDocumentNamesTheActiveFolder) {
    const std::string custom = path("elsewhere/数据");
    write_document("data-location.json", custom);

    auto state = prepare_data_directory(env_);
    ASSERT_TRUE(state.ok()) << state.error();
    EXPECT_EQ(state->current_dir, custom);
    EXPECT_EQ(state->default_dir, default_dir_);
    // A missing folder named by the location document is created empty instead of being treated as
    // an error.
    EXPECT_TRUE(is_dir(custom)) << "a named folder that is missing is made empty";
}

// A record that read_location_record refuses, here a relative path, is ignored and start-up uses
// the default folder.
TEST_F(PrepareDataDirectory, UnusableLocationDocumentFallsBackToDefault) {
    ASSERT_TRUE(create_directories(default_dir_).ok());
    put(default_dir_ + "/data-location.json", R"({"path":"relative/data"})");

    auto state = prepare_data_directory(env_);
    ASSERT_TRUE(state.ok()) << state.error();
    EXPECT_EQ(state->current_dir, default_dir_);
}

TEST_F(PrepareDataDirectory, PendingDocumentNamingTheActiveFolderIsDropped) {
    const std::string custom = path("custom");
    write_document("data-location.json", custom);
    // The pending document names the active folder with redundant separators and a dot, so only a
    // path comparison, not string equality, shows it is the same folder.
    write_document("data-location.pending.json", custom + "//./");
    const std::string before = get(default_dir_ + "/data-location.json");

    auto state = prepare_data_directory(env_);
    ASSERT_TRUE(state.ok()) << state.error();
    // same_path is used because the folder in force may be spelled differently from the text that
    // was written.
    EXPECT_TRUE(same_path(state->current_dir, custom));
    EXPECT_FALSE(exists(default_dir_ + "/data-location.pending.json"));
    // Dropping the pending move leaves the location document byte for byte as it was, and no other
    // file remains in the default folder.
    EXPECT_EQ(get(default_dir_ + "/data-location.json"), before);
    EXPECT_EQ(listing(default_dir_), std::set<std::string>{"data-location.json"});
}

// A regular file used as a parent makes creation fail with ENOTDIR, and start-up stops with the
// message of the step that failed instead of falling back to the default folder.
TEST_F(PrepareDataDirectory, UncreatableFoldersEndStartUpWithTheStepsMessage) {
    put(path("plain-file"), "not a folder");

    write_document("data-location.json", path("plain-file/data"));
    auto active = prepare_data_directory(env_);
    ASSERT_FALSE(active.ok());
    EXPECT_EQ(active.error(), "无法打开数据目录：Not a directory (os error 20)");

    // With HOME pointing at a plain file, the default folder itself cannot be created.
    auto blocked_default = prepare_data_directory(env_of({{"HOME", path("plain-file")}}));
    ASSERT_FALSE(blocked_default.ok());
    EXPECT_EQ(blocked_default.error(), "无法创建默认数据目录：Not a directory (os error 20)");
}
