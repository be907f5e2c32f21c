// The small files the core reads at start (location documents, settings stores) may be
// damaged or not files at all: each is read without blocking, only when it is a regular file,
// and only up to its size limit; anything else counts as unreadable.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "data_directory.h"
#include "services/store.h"
#include "support/atomic_file.h"
#include "support/file_extension.h"
#include "support/small_file.h"
#include "test_files.h"

using namespace quillharbor;

namespace {

// Collects the bare names, not paths, of the entries in `folder` whose names end in ".json", in
// whatever order readdir returns them. Only the suffix filters, so an entry of any kind with that
// suffix is kept. A folder that cannot be opened gives an empty list, which the caller's size
// check then turns into a failure instead of a loop that tests nothing.
std::vector<std::string> corpus(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name.ends_with(".json")) names.push_back(name);
        }
        ::closedir(dir);
    }
    return names;
}

// Runs `read` on another thread and gives up after ten seconds (far longer than any read takes on a
// busy machine), so that a read that blocks fails the test instead of hanging it.
template <class Read>
auto within_ten_seconds(const std::string& path, Read read) -> std::optional<decltype(read())> {
    // std::launch::async forces a new thread, so wait_for measures real time. A deferred task
    // would instead sit unrun until get().
    auto task = std::async(std::launch::async, read);
    if (task.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        // A FIFO's reader blocks until a writer comes; be that writer so the thread can end.
        const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
        // A non-blocking open for writing on a FIFO succeeds only while a reader has it open,
        // which the stuck read does. On any other kind of path the open either fails or opens and
        // closes at once, and its result is ignored either way.
        if (writer >= 0) ::close(writer);
        // The caller's lambda captures `path` and other locals by reference, so the thread must
        // end before this function returns and those locals go away.
        task.wait();
        // An empty optional means "blocked". A read that finished is wrapped as it is, so a read
        // whose own answer is nullopt (an optional inside an optional) stays distinct from a read
        // that never returned.
        return std::nullopt;
    }
    // get() hands back the read's value, or rethrows whatever the read threw.
    return task.get();
}

class SmallFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test gets a fresh folder. The ASSERT in SetUp stops the test before it can write
        // outside it.
        root_ = testfiles::make_temp_folder("qh-small");
        ASSERT_FALSE(root_.empty());
    }
    // Removes everything the test made, including the FIFOs, the links and the 512 MiB file.
    void TearDown() override { testfiles::remove_tree(root_); }

    // The special files no repository can hold, each at `name` inside the folder.
    struct Special {
        // Used both in failure messages and as part of the file name, so it may hold spaces.
        const char* label;
        // Creates the object at `at` and returns true only when the system call succeeded. The
        // test then ASSERTs on that result, so a platform that cannot make the object stops the
        // test instead of testing nothing.
        std::function<bool(const std::string& at)> make;
    };
    // Builds the five kinds anew on each call, so two tests never share one object. Each test
    // passes its own paths.
    static std::vector<Special> specials() {
        return {
            {"FIFO", [](const std::string& at) { return ::mkfifo(at.c_str(), 0600) == 0; }},
            {"link to a device", [](const std::string& at) { return ::symlink("/dev/zero", at.c_str()) == 0; }},
            {"huge file",
             [](const std::string& at) {
                 const int fd = ::open(at.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                 // Gives the file an apparent size of 536,870,912 bytes without writing any data.
                 // That is far beyond the 100-byte limits used below and, by the expectations in
                 // this document, beyond the default limit as well.
                 const bool made = fd >= 0 && ::ftruncate(fd, 512LL * 1024 * 1024) == 0;
                 // Closes the descriptor even when ftruncate failed, so a failed creation leaks
                 // nothing.
                 if (fd >= 0) ::close(fd);
                 return made;
             }},
            {"folder", [](const std::string& at) { return ::mkdir(at.c_str(), 0700) == 0; }},
            {"dangling link", [](const std::string& at) { return ::symlink("/nonexistent/qh", at.c_str()) == 0; }},
        };
    }

    std::string root_;
};

// Every file whose name starts with "ok-" must yield "/data/qh", and every other file nothing.
TEST(LocationCorpus, OkFilesNameTheFolderAndBadFilesNothing) {
    const std::string folder = std::string(QH_TEST_DATA) + "/location";
    const auto names = corpus(folder);
    // At least eight files must be found. This keeps a missing or empty corpus folder from passing
    // with no checks run.
    ASSERT_GE(names.size(), 8u);
    for (const auto& name : names) {
        const auto read = read_location_record(folder + "/" + name);
        if (name.starts_with("ok-")) {
            EXPECT_EQ(read, std::optional<std::string>("/data/qh")) << name;
        } else {
            EXPECT_EQ(read, std::nullopt) << name;
        }
    }
}

TEST_F(SmallFiles, LocationDocumentsThatAreNoRegularFileReadAsNothingAtOnce) {
    for (const auto& special : specials()) {
        const std::string document = root_ + "/" + special.label + ".json";
        ASSERT_TRUE(special.make(document)) << special.label;
        // `read` is an optional holding an optional. Empty outside means the read blocked; nullopt
        // inside means the document was judged unreadable.
        const auto read = within_ten_seconds(document, [&] { return read_location_record(document); });
        if (!read) {
            ADD_FAILURE() << special.label << ": the read blocked";
            // Moves on to the next kind, so a single blocking kind does not hide how the others
            // behave.
            continue;
        }
        EXPECT_EQ(*read, std::nullopt) << special.label;
    }
}

// The size cases show the limit is inclusive. With a limit of 100, 100 bytes are read and 101 are
// refused, and an empty file within its limit reads as an empty string.
TEST_F(SmallFiles, ReadRefusesWhatIsNotASmallRegularFile) {
    struct Case {
        const char* label;
        std::string bytes;
        std::size_t limit;
        bool ok;
    };
    const Case cases[] = {
        {"within the limit", std::string(100, 'x'), 100, true},
        {"one byte over", std::string(101, 'x'), 100, false},
        {"empty", "", 10, true},
    };
    for (const auto& c : cases) {
        const std::string file = root_ + "/sized";
        testfiles::write_text(file, c.bytes);
        auto read = read_file(file, c.limit);
        EXPECT_EQ(read.ok(), c.ok) << c.label;
        if (read.ok()) {
            EXPECT_EQ(*read, c.bytes) << c.label;
        }
    }
    for (const auto& special : specials()) {
        const std::string file = root_ + "/read-" + special.label;
        ASSERT_TRUE(special.make(file)) << special.label;
        // Called without a limit, so the default limit applies. The 512 MiB file must still be
        // refused.
        auto read = within_ten_seconds(file, [&] { return read_file(file); });
        // ASSERT, not ADD_FAILURE as in the location test, so the first blocking kind ends the
        // test.
        ASSERT_TRUE(read.has_value()) << special.label << ": the read blocked";
        EXPECT_FALSE(read->ok()) << special.label;
    }
}

// read_small_file reports a failure kind, an errno-style error (0 when no system call failed) and
// bytes. For a symlink under Links::refuse the expected error is ELOOP, the errno open gives for a
// final symlink under O_NOFOLLOW. A FIFO is refused by its type with error 0, so it is opened
// without blocking. Passing the NUL path as a C string would open "ten", so the expected EINVAL
// shows the embedded NUL is caught before any open.
TEST_F(SmallFiles, TheOneReaderTellsEachFailureApart) {
    using F = SmallFile::Failure;
    testfiles::write_text(root_ + "/ten", std::string(10, 'x'));
    ASSERT_EQ(::symlink((root_ + "/ten").c_str(), (root_ + "/link-to-ten").c_str()), 0);
    ASSERT_EQ(::mkfifo((root_ + "/fifo").c_str(), 0600), 0);
    ASSERT_EQ(::mkdir((root_ + "/folder").c_str(), 0700), 0);
    struct Case {
        std::string name;
        std::uint64_t limit;
        Links links;
        F failure;
        int error;
    } cases[] = {
        {"ten", 10, Links::follow, F::none, 0},
        {"ten", 9, Links::follow, F::too_large, 0},
        {"link-to-ten", 10, Links::follow, F::none, 0},
        {"link-to-ten", 10, Links::refuse, F::cannot_open, ELOOP},
        {"fifo", 10, Links::follow, F::not_regular, 0},
        {"folder", 10, Links::follow, F::not_regular, EISDIR},
        {"missing", 10, Links::follow, F::cannot_open, ENOENT},
        {"ten" + std::string(1, '\0') + "more", 10, Links::follow, F::cannot_open, EINVAL},
    };
    for (const auto& c : cases) {
        const std::string path = root_ + "/" + c.name;
        auto read = within_ten_seconds(path, [&] { return read_small_file(path, c.limit, c.links); });
        ASSERT_TRUE(read.has_value()) << c.name << ": the read blocked";
        EXPECT_EQ(read->failure, c.failure) << c.name;
        EXPECT_EQ(read->error, c.error) << c.name;
        // Only a successful read carries bytes. Every failure, "too_large" included, leaves them
        // empty, so no partial content reaches a caller.
        EXPECT_EQ(read->bytes, c.failure == F::none ? std::string(10, 'x') : std::string()) << c.name;
    }
    // A device reads without end: it is refused before anything is read.
    auto endless = within_ten_seconds("/dev/zero", [] { return read_small_file("/dev/zero", 10); });
    ASSERT_TRUE(endless.has_value());
    // The third argument is left to its default. The check confirms the device is refused by type,
    // before a read of endless data could start.
    EXPECT_EQ(endless->failure, F::not_regular);
}

// Only the final path component counts ("/a.txt/b" has none), and only the part after its last dot
// ("b.qhbbackup.txt" ends in "txt"). A name that is just a dot and the word has no extension, but
// a double dot before it does. A trailing dot gives an empty extension, which matches nothing. The
// last case expects no match even though the path and the extension hold the same bytes.
TEST(FileExtension, TheLastComponentsPartAfterItsLastDot) {
    struct Case {
        const char* path;
        const char* extension;
        LetterCase letter_case;
        bool has;
    } cases[] = {
        {"/a/b.qhbbackup", "qhbbackup", LetterCase::exact, true},
        {"/a/b.QHBBACKUP", "qhbbackup", LetterCase::exact, false},
        {"/a/b.QHBBACKUP", "qhbbackup", LetterCase::ignored, true},
        {"/a/.qhbbackup", "qhbbackup", LetterCase::exact, false},
        {"/a/..qhbbackup", "qhbbackup", LetterCase::exact, true},
        {"/a/b.qhbbackup.txt", "qhbbackup", LetterCase::exact, false},
        {"/a.txt/b", "txt", LetterCase::ignored, false},
        {"b.Txt", "txt", LetterCase::ignored, true},
        {"/a/b.", "txt", LetterCase::ignored, false},
        {"/a/b.t\xffxt", "t\xffxt", LetterCase::exact, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(has_extension(c.path, c.extension, c.letter_case), c.has) << c.path;
    }
}

TEST_F(SmallFiles, SettingsStoreAtASpecialFileIsRefusedWithoutBlocking) {
    for (const auto& special : specials()) {
        // A dangling link counts as a store not yet written, so loading it is not expected to fail
        // here.
        if (std::string(special.label) == "dangling link") continue;  // a store not yet written
        const std::string base = root_ + "/" + special.label;
        // Each kind gets its own base folder, so every service sees only its own settings.json.
        ASSERT_EQ(::mkdir(base.c_str(), 0700), 0);
        ASSERT_TRUE(special.make(base + "/settings.json")) << special.label;
        services::StoreService store(base);
        // `outcome` is returned right after invoke, so this relies on the store calling back
        // before invoke returns. Otherwise the default Outcome would be checked.
        auto answer = within_ten_seconds(base + "/settings.json", [&] {
            services::Outcome outcome;
            store.invoke({"load", services::Json{{"path", "settings.json"}}, "main"},
                         [&](services::Outcome o) { outcome = std::move(o); });
            return outcome;
        });
        ASSERT_TRUE(answer.has_value()) << special.label << ": the load blocked";
        EXPECT_FALSE(answer->ok) << special.label;
        // The refusal must name the file, so the user can tell which store was bad.
        EXPECT_NE(answer->error.find("settings.json"), std::string::npos) << answer->error;
    }
}

}  // namespace
