// The move of the data folder killed at arbitrary moments: a child process runs the start
// with a pending move and is killed after a delay spread over the move's duration; a normal
// start follows. The data must never be lost or mixed: until the location document names the
// new folder, the old one is complete and in force; afterwards the new one is complete; and
// the start after the kill always ends with the data in the new folder. QH_LONG_CRASH_TEST=1
// runs many more rounds.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "data_directory.h"
#include "data_folder_fixture.h"

using namespace quillharbor;
using namespace datatest;

namespace {

struct Blob {
    std::string relative;
    std::string bytes;
};

// A few large files and many small restore points in nested folders.
const std::vector<Blob>& data_set() {
    static const std::vector<Blob> blobs = [] {
        std::vector<Blob> out;
        out.push_back({"quillharbor.db", noise(4u << 20, 1)});
        out.push_back({"quillharbor.db-wal", noise(4u << 20, 2)});
        out.push_back({"credentials.hold", noise(4u << 20, 3)});
        out.push_back({"vault.salt", noise(16, 4)});
        for (int i = 0; i < 240; ++i) {
            out.push_back({"restore-points/" + std::to_string(i % 8) + "/" + std::to_string(i % 3) + "/point-" +
                               std::to_string(i) + ".qhbbackup",
                           noise(1500 + 37 * i, 100 + i)});
        }
        return out;
    }();
    return blobs;
}

// Compares through one small buffer: large fresh allocations per file would dominate the run.
bool same_content(const std::string& file, const std::string& bytes) {
    static char buffer[65536];
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::size_t offset = 0;
    bool same = true;
    while (same) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            same = n == 0 && offset == bytes.size();
            break;
        }
        same = offset + n <= bytes.size() && std::memcmp(buffer, bytes.data() + offset, n) == 0;
        offset += n;
    }
    ::close(fd);
    return same;
}

// Every relative path below `folder`, links not followed, folders marked with a trailing "/".
void names_below(const std::string& folder, const std::string& relative, std::set<std::string>& out) {
    for (const auto& name : listing(folder)) {
        const std::string rel = relative.empty() ? name : relative + "/" + name;
        struct stat st {};
        ::lstat((folder + "/" + name).c_str(), &st);
        if (S_ISDIR(st.st_mode)) {
            out.insert(rel + "/");
            names_below(folder + "/" + name, rel, out);
        } else {
            out.insert(rel);
        }
    }
}

// Empty when the data entries of `folder` are exactly the data set, byte for byte;
// otherwise what differs first. With `only_data`, nothing else may be in the folder either.
std::string differs_from_data_set(const std::string& folder, bool only_data) {
    std::set<std::string> expected;
    for (const auto& blob : data_set()) {
        expected.insert(blob.relative);
        for (std::size_t slash = blob.relative.find('/'); slash != std::string::npos;
             slash = blob.relative.find('/', slash + 1)) {
            expected.insert(blob.relative.substr(0, slash) + "/");
        }
    }
    std::set<std::string> found;
    names_below(folder, "", found);
    if (!only_data) {
        std::erase_if(found, [](const std::string& rel) {
            const std::string top = rel.substr(0, rel.find('/'));
            return std::none_of(kDataEntries.begin(), kDataEntries.end(),
                                [&](const DataEntry& entry) { return entry.name == top; });
        });
    }
    for (const auto& rel : expected) {
        if (!found.contains(rel)) return "missing " + rel;
    }
    for (const auto& rel : found) {
        if (!expected.contains(rel)) return "unexpected " + rel;
    }
    for (const auto& blob : data_set()) {
        if (!same_content(folder + "/" + blob.relative, blob.bytes)) return "content of " + blob.relative;
    }
    return {};
}

bool holds_any_data_entry(const std::string& folder) {
    return std::any_of(kDataEntries.begin(), kDataEntries.end(),
                       [&](const DataEntry& entry) { return exists(folder + "/" + std::string(entry.name)); });
}

class DataMoveCrash : public DataFolderTest {
protected:
    // A kill leaves the page cache intact, so a memory file system tests the same and lets
    // many rounds run in seconds.
    std::string scratch_base() const override { return ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp"; }

    void SetUp() override {
        DataFolderTest::SetUp();
        old_dir_ = default_dir_;
        new_dir_ = path("新磁盘/栖羽台数据");
    }

    void arrange() {
        TearDown();
        SetUp();
        for (const auto& blob : data_set()) put(old_dir_ + "/" + blob.relative, blob.bytes);
        put(old_dir_ + "/settings.json", "{}");
        schedule(new_dir_);
    }

    // A start as the program makes it: the move, then the old copies' removal after it.
    int start() {
        auto state = prepare_data_directory(env_, OldCopies::leave);
        if (!state) return 3;
        remove_moved_out_data(*state);
        return 0;
    }

    // Runs a start in a child process and kills it after `delay`; whether it finished first.
    bool start_and_kill(std::chrono::microseconds delay) {
        pid_t child = ::fork();
        if (child == 0) ::_exit(start());
        std::this_thread::sleep_for(delay);
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        if (WIFEXITED(status)) {
            EXPECT_EQ(WEXITSTATUS(status), 0) << "the move itself failed";
            return true;
        }
        return false;
    }

    std::string old_dir_;
    std::string new_dir_;
};

TEST_F(DataMoveCrash, KilledMovesNeverLoseOrMixTheData) {
    arrange();
    ASSERT_EQ(differs_from_data_set(old_dir_, false), "");

    // Measure one undisturbed move in a child, then spread the kills over a little more
    // than its duration.
    auto duration = std::chrono::microseconds::max();
    for (int run = 0; run < 3; ++run) {
        arrange();
        const auto started = std::chrono::steady_clock::now();
        pid_t child = ::fork();
        if (child == 0) ::_exit(start());
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        duration = std::min(duration, std::chrono::duration_cast<std::chrono::microseconds>(
                                          std::chrono::steady_clock::now() - started));
    }
    const char* long_run = std::getenv("QH_LONG_CRASH_TEST");
    const int rounds = long_run != nullptr && std::string(long_run) == "1" ? 400 : 20;

    int before_switch = 0, after_switch = 0, finished = 0, leftovers = 0;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        arrange();
        const auto delay = std::chrono::microseconds(duration.count() * 12 / 10 * (2 * round + 1) / (2 * rounds));
        const bool completed = start_and_kill(delay);

        const auto active = read_location_record(location_document());
        const bool switched = active == new_dir_;
        if (completed) {
            ++finished;
            EXPECT_TRUE(switched);
        } else if (switched) {
            ++after_switch;
        } else {
            ++before_switch;
        }
        if (switched) {
            EXPECT_EQ(differs_from_data_set(new_dir_, false), "") << "the switched-to folder is complete";
        } else {
            EXPECT_FALSE(active.has_value()) << "the old folder is still the one in force";
            EXPECT_EQ(differs_from_data_set(old_dir_, false), "") << "the folder in force is complete and untouched";
            EXPECT_EQ(read_location_record(pending_document()), new_dir_) << "the move is still pending";
        }

        // The next start always ends with the data in the new folder, exactly once.
        auto state = prepare_data_directory(env_);
        ASSERT_TRUE(state.ok()) << state.error();
        EXPECT_EQ(state->current_dir, new_dir_);
        EXPECT_EQ(read_location_record(location_document()), new_dir_);
        EXPECT_FALSE(exists(pending_document()));
        EXPECT_EQ(differs_from_data_set(new_dir_, true), "") << "only the data, each file once and byte-identical";
        EXPECT_EQ(get(old_dir_ + "/settings.json"), "{}");
        if (holds_any_data_entry(old_dir_)) {
            // Only a kill during the clean-up after the switch leaves old copies behind.
            EXPECT_TRUE(switched && !completed);
            ++leftovers;
        }
        if (HasFailure()) break;
    }
    std::printf("move of %lld ms; %d rounds: %d killed before the switch, %d after it (%d left old copies), "
                "%d finished\n",
                static_cast<long long>(duration.count() / 1000), rounds, before_switch, after_switch, leftovers,
                finished);
    EXPECT_GT(before_switch, 0) << "no kill landed inside the copy";
}

}  // namespace
