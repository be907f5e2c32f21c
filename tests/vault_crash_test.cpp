// A save killed at any moment leaves a vault file that opens with the old or the new state.
// A few rounds by default; QH_LONG_TESTS=1 runs 100.
#include <gtest/gtest.h>

#include <signal.h>
#include <sodium.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "test_files.h"
#include "vault/snapshot.h"

namespace qv = quillharbor::vault;

namespace {

constexpr int kWorkFactor = 10;

qv::SecureBytes test_key() { return qv::SecureBytes::copy_of(std::string(32, 'k')); }

qv::SnapshotState state_with(long counter) {
    qv::SnapshotState state;
    auto& records = state.clients["quillharbor-credentials"];
    records.emplace("counter", qv::SecureBytes::copy_of(std::to_string(counter)));
    // Enough bytes that a write takes several system calls.
    records.emplace("padding", qv::SecureBytes::copy_of(std::string(200000 + counter % 7, 'p')));
    return state;
}

long counter_of(const std::string& file) {
    auto state = qv::open_snapshot(file, test_key(), kWorkFactor);
    if (!state) return -1;
    return std::stol(std::string(state->clients["quillharbor-credentials"]["counter"].view()));
}

}  // namespace

TEST(VaultCrash, KilledSavesLeaveAnOpenableOldOrNewFile) {
    const char* long_tests = std::getenv("QH_LONG_TESTS");
    const int rounds = long_tests != nullptr && std::string(long_tests) == "1" ? 100 : 5;
    char name[] = "/tmp/qh-vault-crash-XXXXXX";
    const std::string folder = ::mkdtemp(name);
    const std::string path = folder + "/credentials.hold";
    ASSERT_TRUE(qv::write_snapshot_file(path, qv::seal_snapshot(state_with(0), test_key(), kWorkFactor)));
    long last_seen = 0;
    for (int round = 0; round < rounds; ++round) {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(fds[0]);
            // Saves an ever higher counter, reporting each finished save.
            for (long counter = last_seen + 1;; ++counter) {
                if (!qv::write_snapshot_file(path, qv::seal_snapshot(state_with(counter), test_key(), kWorkFactor))) {
                    ::_exit(2);
                }
                const char tick = 1;
                (void)!::write(fds[1], &tick, 1);
            }
        }
        ::close(fds[1]);
        ::usleep(20000 + randombytes_uniform(60000));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        long finished = 0;
        char tick;
        while (::read(fds[0], &tick, 1) == 1) ++finished;
        ::close(fds[0]);
        const long counter = counter_of(testfiles::read_text(path));
        // The last save that reported done, or the one after it that was renamed just before
        // the kill arrived.
        ASSERT_GE(counter, last_seen + finished) << "round " << round;
        ASSERT_LE(counter, last_seen + finished + 1) << "round " << round;
        last_seen = counter;
    }
    // What the kills left behind goes with the next finished save.
    ASSERT_TRUE(qv::write_snapshot_file(path, qv::seal_snapshot(state_with(0), test_key(), kWorkFactor)));
    testfiles::write_text(folder + "/credentials.hold.notours", "kept");
    qv::remove_stale_snapshot_siblings(path);
    EXPECT_EQ(testfiles::listing(folder), (std::set<std::string>{"credentials.hold", "credentials.hold.notours"}));
}
