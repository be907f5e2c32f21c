// The encrypted snapshot store as the page calls it: the one path it accepts, opening and
// sealing with the derived key, record commands, refusals made before any derivation, a
// failed save, and two setups at once.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>

#include "services/vault.h"
#include "test_files.h"
#include "vault/snapshot.h"

namespace qs = quillharbor::services;
namespace qv = quillharbor::vault;
using qs::Json;

namespace {

// mkdtemp replaces the trailing XXXXXX in the buffer with a unique suffix and creates that folder,
// so each Fixture starts in its own empty data folder.
std::string temp_folder() {
    char name[] = "/tmp/qh-vault-service-XXXXXX";
    return ::mkdtemp(name);
}

// Fields are initialized in declaration order, so folder, path and derivations already hold their
// values when make() runs for service. Putting service above them would make make() read empty
// members.
struct Fixture {
    std::string folder = temp_folder();
    std::string path = folder + "/credentials.hold";
    // The counter is held through a shared_ptr because the service's derivation callback keeps its
    // own copy. Tests read *derivations to show that a refusal happened before any key was
    // derived.
    std::shared_ptr<std::atomic<int>> derivations = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<qs::VaultService> service = make();

    // make() wraps the folder's real key derivation so that each derivation first increments the
    // counter. The folder is bound when make() is called, which is why tests that point a Fixture
    // at another folder call make() again afterwards.
    std::shared_ptr<qs::VaultService> make() {
        auto counter = derivations;
        auto derive = qv::bind_key_derivation(folder);
        // counter and derive are captured by value, so the callback does not depend on the Fixture
        // that built it.
        return qs::make_vault_service(folder, [counter, derive](std::string_view password) {
            ++*counter;
            return derive(password);
        });
    }

    // call() adds snapshotPath only when the caller left it out, so a test can pass a foreign,
    // empty or non-string path instead. out is read as soon as invoke returns, so these tests
    // expect the callback to have run by then.
    qs::Outcome call(const std::string& command, Json args) {
        if (!args.contains("snapshotPath")) args["snapshotPath"] = path;
        qs::Outcome out;
        service->invoke({command, args, "main"}, [&](qs::Outcome outcome) { out = std::move(outcome); });
        return out;
    }

    // The value is added only when it is not null, so get_store_record and remove_store_record
    // send just client and key.
    qs::Outcome record(const std::string& command, const std::string& key, Json value = nullptr) {
        Json args{{"client", "quillharbor-credentials"}, {"key", key}};
        if (!value.is_null()) args["value"] = value;
        return call(command, args);
    }
};

// Each char goes through unsigned char, so bytes above 127 become 128..255 rather than negative
// numbers. For example, "new" becomes [110, 101, 119].
Json bytes_json(const std::string& text) {
    Json out = Json::array();
    for (unsigned char c : text) out.push_back(c);
    return out;
}

}  // namespace

TEST(VaultService, SetsUpSealsAndReopensAcrossProcesses) {
    Fixture f;
    // The first setup runs in another process; this one only opens what it wrote.
    const pid_t child = ::fork();
    if (child == 0) {
        Fixture writer;
        writer.folder = f.folder;
        writer.path = f.path;
        // The service is rebuilt here because the one made during construction was bound to the
        // writer's own temporary folder.
        writer.service = writer.make();
        // && stops at the first failed step. load_client is negated because a freshly initialized
        // vault has no client until create_client adds one.
        bool ok = writer.call("initialize", {{"password", "master password 1"}}).ok &&
                  !writer.call("load_client", {{"client", "quillharbor-credentials"}}).ok &&
                  writer.call("create_client", {{"client", "quillharbor-credentials"}}).ok &&
                  writer.record("save_store_record", "credential:1", bytes_json("{\"password\":\"s3cret\"}")).ok &&
                  writer.call("save", {}).ok;
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // The parent continues only if the child exited normally with status 0, meaning every step in
    // its chain succeeded.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    struct stat info {};
    ASSERT_EQ(::stat(f.path.c_str(), &info), 0);
    // Only the owner's read and write bits may be set on the sealed file.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // The plaintext secret must not appear anywhere in the sealed file.
    EXPECT_EQ(testfiles::read_text(f.path).find("s3cret"), std::string::npos);

    // Opening the existing file with a different password must fail.
    EXPECT_FALSE(f.call("initialize", {{"password", "master password 2"}}).ok);
    EXPECT_FALSE(f.record("get_store_record", "credential:1").ok) << "a failed open leaves nothing open";
    // The correct password opens the same file that the other process sealed.
    ASSERT_TRUE(f.call("initialize", {{"password", "master password 1"}}).ok);
    ASSERT_TRUE(f.call("load_client", {{"client", "quillharbor-credentials"}}).ok);
    auto read = f.record("get_store_record", "credential:1");
    ASSERT_TRUE(read.ok) << read.error;
    // Stored bytes come back as a JSON array of numbers identical to what was saved.
    EXPECT_EQ(read.value, bytes_json("{\"password\":\"s3cret\"}"));
    // A key that was never stored reads back as null.
    EXPECT_TRUE(f.record("get_store_record", "credential:2").value.is_null());
    EXPECT_TRUE(f.record("remove_store_record", "credential:1").ok);
    EXPECT_TRUE(f.record("get_store_record", "credential:1").value.is_null());

    // After destroy, record reads and save both fail with the same not-open error.
    ASSERT_TRUE(f.call("destroy", {}).ok);
    EXPECT_EQ(f.record("get_store_record", "credential:1").error, "账号保险库没有打开");
    EXPECT_EQ(f.call("save", {}).error, "账号保险库没有打开");
}

TEST(VaultService, OnlyTheDataFoldersSnapshotFileIsAccepted) {
    Fixture f;
    // The doubled slash and the "." component still name the data folder's snapshot file, so
    // destroy accepts this path.
    const std::string same_by_components = f.folder + "//./credentials.hold";
    EXPECT_TRUE(f.call("destroy", {{"snapshotPath", same_by_components}}).ok);
    // The refused paths are a file in another folder, another name in this folder, a relative
    // name, a ".." escape, and the empty string. The length-20 constructor keeps the embedded NUL
    // and the bytes after it.
    for (const std::string& other :
         {std::string("/tmp/credentials.hold"), f.folder + "/other.hold", std::string("credentials.hold"),
          f.folder + "/../credentials.hold", f.folder + std::string("/credentials.hold\0x", 20), std::string()}) {
        auto out = f.call("initialize", {{"snapshotPath", other}, {"password", "master password 1"}});
        EXPECT_EQ(out.error, "只能使用数据文件夹中的账号保险库文件") << other;
    }
    // A number in place of a path string is refused as well.
    EXPECT_FALSE(f.call("initialize", {{"snapshotPath", 7}, {"password", "x"}}).ok);
    // No derivation ran and no salt file was created, so path checks come before any key work.
    EXPECT_EQ(*f.derivations, 0);
    EXPECT_FALSE(testfiles::exists(f.folder + "/vault.salt"));
}

TEST(VaultService, FilesThatAreNoVaultAreRefusedBeforeAnyDerivation) {
    struct Case {
        const char* name;
        std::string content;
    };
    // The contents are built with explicit lengths so that the NUL bytes stay inside the strings.
    const Case cases[] = {
        {"empty", ""},
        {"172 bytes", std::string("PARTI\x03\x00", 7) + std::string(165, 'x')},
        {"wrong magic", "PARTY\x03" + std::string(300, 'x')},
        {"version 2", std::string("PARTI\x02\x00", 7) + std::string(300, 'x')},
        {"not age inside", std::string("PARTI\x03\x00", 7) + std::string(300, 'x')},
    };
    for (const auto& c : cases) {
        // Each case gets a fresh folder, so a salt or file left by one case cannot affect the
        // next.
        Fixture f;
        testfiles::write_text(f.path, c.content);
        EXPECT_FALSE(f.call("initialize", {{"password", "master password 1"}}).ok) << c.name;
        EXPECT_EQ(*f.derivations, 0) << c.name;
        // A refused file is left byte for byte as it was.
        EXPECT_EQ(testfiles::read_text(f.path), c.content) << c.name;
    }
    // Only "no such file" is an empty vault: anything else unreadable is a failure.
    Fixture f;
    // A folder at the snapshot path is unreadable as a file but is not "no such file", so it must
    // fail.
    ASSERT_EQ(::mkdir(f.path.c_str(), 0700), 0);
    EXPECT_FALSE(f.call("initialize", {{"password", "master password 1"}}).ok);
    EXPECT_EQ(*f.derivations, 0);
    ::rmdir(f.path.c_str());
    // Opening a FIFO for reading blocks until a writer appears, so this call only returns if the
    // service never waits on it.
    ASSERT_EQ(::mkfifo(f.path.c_str(), 0600), 0);
    EXPECT_FALSE(f.call("initialize", {{"password", "master password 1"}}).ok);  // must not block
}

TEST(VaultService, AFailedSaveKeepsTheOldFileAndLeavesNoSibling) {
    Fixture f;
    ASSERT_TRUE(f.call("initialize", {{"password", "master password 1"}}).ok);
    ASSERT_TRUE(f.call("create_client", {{"client", "quillharbor-credentials"}}).ok);
    // The first save creates the file whose bytes are kept as old. The record saved afterwards
    // makes the next save write new content.
    ASSERT_TRUE(f.call("save", {}).ok);
    const std::string old = testfiles::read_text(f.path);
    ASSERT_TRUE(f.record("save_store_record", "credential:1", bytes_json("new")).ok);
    // The file's place turns into a folder: the rename over it fails.
    ASSERT_EQ(::rename(f.path.c_str(), (f.path + ".kept").c_str()), 0);
    ASSERT_EQ(::mkdir(f.path.c_str(), 0700), 0);
    testfiles::write_text(f.path + "/inside", "x");
    EXPECT_FALSE(f.call("save", {}).ok);
    // The listing holds only these three names, so no temporary sibling survived the failed save.
    EXPECT_EQ(testfiles::listing(f.folder),
              (std::set<std::string>{"credentials.hold", "credentials.hold.kept", "vault.salt"}));
    // The moved-aside file still holds exactly what the first save wrote.
    EXPECT_EQ(testfiles::read_text(f.path + ".kept"), old);
}

TEST(VaultService, RecordArgumentsAreChecked) {
    Fixture f;
    ASSERT_TRUE(f.call("initialize", {{"password", "master password 1"}}).ok);
    // Before create_client, record commands fail with the missing-client error.
    EXPECT_EQ(f.record("get_store_record", "k").error, "保险库中没有这个客户端");
    ASSERT_TRUE(f.call("create_client", {{"client", "quillharbor-credentials"}}).ok);
    // Refused values are out of byte range (256, -1), non-integer elements ("a", 1.5), a plain
    // string and an object.
    for (const Json& bad : {Json::array({256}), Json::array({-1}), Json::array({"a"}), Json::array({1.5}),
                            Json("text"), Json::object()}) {
        EXPECT_FALSE(f.record("save_store_record", "k", bad).ok) << bad.dump();
    }
    // The same save without a key is refused too.
    EXPECT_FALSE(f.call("save_store_record", {{"client", "quillharbor-credentials"}, {"value", Json::array()}}).ok);
    // None of the refused saves left anything under "k".
    EXPECT_TRUE(f.record("get_store_record", "k").value.is_null());
    // create_client on an existing client keeps its records.
    ASSERT_TRUE(f.record("save_store_record", "k", Json::array({0, 255})).ok);
    // Repeating create_client must not reset a client that already holds records.
    ASSERT_TRUE(f.call("create_client", {{"client", "quillharbor-credentials"}}).ok);
    EXPECT_EQ(f.record("get_store_record", "k").value, Json::array({0, 255}));
}

TEST(VaultService, RecordBytesArriveAsTheBridgeHandsThemOver) {
    Fixture f;
    ASSERT_TRUE(f.call("initialize", {{"password", "master password 1"}}).ok);
    ASSERT_TRUE(f.call("create_client", {{"client", "quillharbor-credentials"}}).ok);
    // The bridge turns the page's Uint8Array ({"__bytes__": base64}) into bytes.
    const auto saved = f.record("save_store_record", "k", Json::binary(std::vector<std::uint8_t>{0, 1, 254, 255}));
    ASSERT_TRUE(saved.ok) << saved.error;
    EXPECT_EQ(f.record("get_store_record", "k").value, Json::array({0, 1, 254, 255}));
    ASSERT_TRUE(f.record("save_store_record", "empty", Json::binary(std::vector<std::uint8_t>{})).ok);
    // An empty record reads back as an empty array, not null, so it is told apart from a missing
    // record.
    EXPECT_EQ(f.record("get_store_record", "empty").value, Json::array());
}

TEST(VaultService, ARecordBeyondOneMebibyteIsRefusedInEitherForm) {
    Fixture f;
    ASSERT_TRUE(f.call("initialize", {{"password", "master password 1"}}).ok);
    ASSERT_TRUE(f.call("create_client", {{"client", "quillharbor-credentials"}}).ok);
    // 1 << 20 is 1048576 bytes. Each form is tried exactly at this size and one byte above it.
    constexpr std::size_t kLimit = 1u << 20;
    struct Case {
        const char* label;
        Json value;
        bool ok;
    };
    const Case cases[] = {
        {"bytes at the limit", Json::binary(std::vector<std::uint8_t>(kLimit, 7)), true},
        {"bytes beyond it", Json::binary(std::vector<std::uint8_t>(kLimit + 1, 7)), false},
        {"numbers at the limit", Json(std::vector<int>(kLimit, 7)), true},
        {"numbers beyond it", Json(std::vector<int>(kLimit + 1, 7)), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The label doubles as the key, so a refused case can be checked for absence afterwards.
        const auto saved = f.record("save_store_record", c.label, c.value);
        EXPECT_EQ(saved.ok, c.ok);
        if (!c.ok) {
            EXPECT_EQ(saved.error, "记录太大");
            EXPECT_TRUE(f.record("get_store_record", c.label).value.is_null());
        } else {
            EXPECT_EQ(f.record("get_store_record", c.label).value.size(), kLimit);
        }
    }
}

TEST(VaultService, OpeningRemovesWhatKilledSavesLeftAndNothingElse) {
    Fixture f;
    ASSERT_TRUE(f.call("initialize", {{"password", "master password 1"}}).ok);
    ASSERT_TRUE(f.call("create_client", {{"client", "quillharbor-credentials"}}).ok);
    // Saving and then destroying leaves a sealed file on disk, so the next initialize opens it
    // instead of starting empty.
    ASSERT_TRUE(f.call("save", {}).ok);
    ASSERT_TRUE(f.call("destroy", {}).ok);

    // The table expects removal only for regular files named credentials.hold plus a dot and
    // exactly sixteen lowercase hex digits. Uppercase, fifteen or seventeen digits, a non-hex
    // character, another base name, a folder or a symlink must stay.
    struct Case {
        const char* name;
        enum { file, folder, link } kind;
        bool removed;
    } cases[] = {
        {"credentials.hold.0123456789abcdef", Case::file, true},
        {"credentials.hold.fedcba9876543210", Case::file, true},
        {"credentials.hold.0123456789ABCDEF", Case::file, false},
        {"credentials.hold.0123456789abcde", Case::file, false},
        {"credentials.hold.0123456789abcdef0", Case::file, false},
        {"credentials.hold.0123456789abcdeg", Case::file, false},
        {"other.hold.0123456789abcdef", Case::file, false},
        {"credentials.hold.1111111111111111", Case::folder, false},
        {"credentials.hold.2222222222222222", Case::link, false},
    };
    // The link's target lies beside the data folder, not inside it.
    const std::string outside = f.folder + "-outside";
    testfiles::write_text(outside, "a file the link leads to");
    for (const auto& c : cases) {
        const std::string entry = f.folder + "/" + c.name;
        if (c.kind == Case::file) testfiles::write_text(entry, "an older sealed copy");
        if (c.kind == Case::folder) ASSERT_EQ(::mkdir(entry.c_str(), 0700), 0);
        if (c.kind == Case::link) ASSERT_EQ(::symlink(outside.c_str(), entry.c_str()), 0);
    }
    ASSERT_TRUE(f.call("initialize", {{"password", "master password 1"}}).ok);
    for (const auto& c : cases) {
        struct stat st {};
        // lstat looks at the entry itself rather than a link's target. A non-zero result means the
        // entry is gone.
        EXPECT_EQ(::lstat((f.folder + "/" + c.name).c_str(), &st) != 0, c.removed) << c.name;
    }
    // The file behind the link keeps its text, so the link was neither followed nor written
    // through.
    EXPECT_EQ(testfiles::read_text(outside), "a file the link leads to");
    EXPECT_TRUE(f.call("load_client", {{"client", "quillharbor-credentials"}}).ok);
    ::unlink(outside.c_str());
}

TEST(VaultService, TwoSetupsAtOnceLeaveOneSaltAndAVaultThatOpens) {
    Fixture f;
    // Both threads run the same three steps on one shared service through the reference-captured
    // Fixture.
    auto setup = [&] {
        return f.call("initialize", {{"password", "master password 1"}}).ok &&
               f.call("create_client", {{"client", "quillharbor-credentials"}}).ok && f.call("save", {}).ok;
    };
    // std::launch::async starts each setup on its own thread instead of deferring it until get().
    auto first = std::async(std::launch::async, setup);
    auto second = std::async(std::launch::async, setup);
    EXPECT_TRUE(first.get());
    EXPECT_TRUE(second.get());
    // Exactly one 16-byte salt remains after both setups.
    EXPECT_EQ(testfiles::read_text(f.folder + "/vault.salt").size(), 16u);
    // A separate service on the same folder must open the file with the same password, so the
    // surviving salt matches the key the file was sealed with.
    Fixture reader;
    reader.folder = f.folder;
    reader.path = f.path;
    reader.service = reader.make();
    ASSERT_TRUE(reader.call("initialize", {{"password", "master password 1"}}).ok);
    EXPECT_TRUE(reader.call("load_client", {{"client", "quillharbor-credentials"}}).ok);
}
