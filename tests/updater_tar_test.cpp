// The update package's tar reader against hostile records: the pax records that name long
// paths, whole archives built byte by byte, and a bounded run of mutated archives that must
// each end (refused or unpacked) without anything landing outside the destination.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "services/updater/install.h"
#include "services/updater/package.h"
#include "test_files.h"

namespace up = quillharbor::services::updater;
using testfiles::listing;
using testfiles::TempFolder;

namespace {

const std::string kDamaged = "the update package's archive is damaged";

// One 512-byte header; the checksum is set when `fix_checksum` says so.
std::string header(const std::string& name, char type, std::size_t size, bool fix_checksum = true) {
    std::string block(512, '\0');
    std::memcpy(block.data(), name.data(), std::min<std::size_t>(name.size(), 100));
    std::snprintf(block.data() + 100, 8, "%07o", 0755u);
    std::snprintf(block.data() + 124, 12, "%011zo", size);
    block[156] = type;
    std::memcpy(block.data() + 257, "ustar\00000", 8);
    if (fix_checksum) {
        std::memset(block.data() + 148, ' ', 8);
        unsigned sum = 0;
        for (unsigned char c : block) sum += c;
        std::snprintf(block.data() + 148, 8, "%06o", sum);
        block[155] = ' ';
    }
    return block;
}

std::string padded(std::string data) {
    data.resize((data.size() + 511) / 512 * 512, '\0');
    return data;
}

std::string entry(const std::string& name, char type, const std::string& data) {
    return header(name, type, data.size()) + padded(data);
}

std::string end_marker() { return std::string(1024, '\0'); }

std::string gzip(const std::string& raw) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out(deflateBound(&z, raw.size()) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
    z.avail_in = static_cast<uInt>(raw.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// An open descriptor holding `bytes`, in memory.
int memory_file(const std::string& bytes) {
    const int fd = ::memfd_create("package", MFD_CLOEXEC);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    return fd;
}

std::string pax_record(const std::string& key_value) {
    // The length counts its own digits.
    std::size_t length = key_value.size() + 2;
    for (std::size_t digits = 1;; ++digits) {
        const std::size_t total = key_value.size() + 2 + digits;
        if (std::to_string(total).size() == digits) {
            length = total;
            break;
        }
    }
    return std::to_string(length) + " " + key_value + "\n";
}

TEST(TarRecords, PaxRecordsGiveThePathOrRefuseThePackage) {
    const std::string good = pax_record("path=bin/" + std::string(120, 'n'));
    const struct {
        const char* label;
        std::string records;
        std::optional<std::string> path;  // none: refused
    } cases[] = {
        {"one path record", good, "bin/" + std::string(120, 'n')},
        {"a path after other records", pax_record("mtime=1.5") + pax_record("path=a/b"), "a/b"},
        {"no path record", pax_record("uid=0"), ""},
        {"no records", "", ""},
        {"a negative length", "-5 path=x\n", std::nullopt},
        {"a length of twenty digits", "18446744073709551611 path=x\n", std::nullopt},
        {"a length that wraps to a small one", "18446744073709551617 path=x\n", std::nullopt},
        {"a zero length", "0 path=x\n", std::nullopt},
        {"a length longer than the header", "99 path=x\n", std::nullopt},
        {"a length shorter than its own digits", "2 path=x\n", std::nullopt},
        {"a length one short", "10 path=xy\n", std::nullopt},
        {"non-digits", "1a path=x\n", std::nullopt},
        {"no space after the length", "10path=xyz\n", std::nullopt},
        {"no length at all", " path=x\n", std::nullopt},
        {"a record without its newline", "9 path=xy", std::nullopt},
        {"a record without a key", "7 =abc\n", std::nullopt},
        {"a record without =", "7 abcd\n", std::nullopt},
        {"a good record then garbage", pax_record("path=a") + "x", std::nullopt},
    };
    for (const auto& c : cases) {
        auto path = up::pax_path(c.records);
        if (!c.path) {
            ASSERT_FALSE(path) << c.label << ": " << *path;
            EXPECT_EQ(path.error(), kDamaged) << c.label;
        } else {
            ASSERT_TRUE(path) << c.label << ": " << path.error();
            EXPECT_EQ(*path, *c.path) << c.label;
        }
    }
}

// A hostile pax header inside a signed-looking package: refused at once, and the folder it
// was being unpacked into is gone, so a later attempt is not blocked by it.
TEST(TarRecords, AnArchiveWithAHostilePaxLengthIsRefusedAndLeavesNoPartialFolder) {
    TempFolder dir("qh-tar");
    const std::string root = dir.path() + "/program";
    std::filesystem::create_directories(root + "/versions/0.1.3/bin");
    ASSERT_EQ(::symlink("versions/0.1.3", (root + "/current").c_str()), 0);
    for (const std::string records : {std::string("-5 path=x\n"), std::string("18446744073709551611 path=x\n")}) {
        const std::string archive =
            entry("././@PaxHeader", 'x', records) + entry("bin/quillharbor", '0', "program") + end_marker();
        const int fd = memory_file(gzip(archive));
        auto installed = up::install_version(fd, up::ProgramFolder{root, "0.1.3"}, "0.2.0", 1u << 20);
        ::close(fd);
        ASSERT_FALSE(installed) << records;
        EXPECT_EQ(installed.error(), kDamaged);
        EXPECT_EQ(listing(root + "/versions"), std::set<std::string>{"0.1.3"});
    }
}

// A tmpfs folder when there is one: the reader flushes every file it writes.
std::string scratch_parent() {
    if (::access("/dev/shm", W_OK) == 0) return "/dev/shm";
    const char* base = std::getenv("TMPDIR");
    return base != nullptr && base[0] == '/' ? base : "/tmp";
}

unsigned long setting(const char* name, unsigned long fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? std::strtoul(value, nullptr, 10) : fallback;
}

// Mutates `archive` in place: numbers in the size and pax fields, random bytes, cuts; the
// header checksums are mostly repaired, so that the mutation reaches the reader's logic.
void mutate(std::string& archive, std::mt19937_64& random) {
    static const char* const numbers[] = {"-5", "0", "18446744073709551615", "99999999999", "7777777777",
                                          "1", "x", "", " ", "00000000000"};
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
    const std::size_t blocks = archive.size() / 512;
    const int steps = 1 + static_cast<int>(pick(4));
    for (int i = 0; i < steps; ++i) {
        const std::size_t block = pick(blocks) * 512;
        switch (pick(5)) {
            case 0: {  // the size field
                const std::string n = numbers[pick(std::size(numbers))];
                std::memset(archive.data() + block + 124, '0', 11);
                std::memcpy(archive.data() + block + 124, n.data(), std::min<std::size_t>(n.size(), 12));
                break;
            }
            case 1: {  // a pax record's length, wherever a digit run starts
                const std::string n = numbers[pick(std::size(numbers))];
                const std::size_t at = block + pick(512);
                std::memcpy(archive.data() + at, n.data(), std::min(n.size(), archive.size() - at));
                break;
            }
            case 2:  // the type
                archive[block + 156] = "0125xgLK7 \0"[pick(11)];
                break;
            case 3:  // any byte
                archive[pick(archive.size())] = static_cast<char>(random());
                break;
            default:  // a cut
                archive.resize(pick(archive.size() + 1));
                if (archive.size() < 512) return;
                break;
        }
    }
    for (std::size_t at = 0; at + 512 <= archive.size(); at += 512) {
        if (pick(8) == 0) continue;  // a few keep a wrong checksum
        char* h = archive.data() + at;
        if (std::memcmp(h + 257, "ustar", 5) != 0) continue;
        std::memset(h + 148, ' ', 8);
        unsigned sum = 0;
        for (int k = 0; k < 512; ++k) sum += static_cast<unsigned char>(h[k]);
        std::snprintf(h + 148, 8, "%06o", sum);
        h[155] = ' ';
    }
}

// Bounded by its count (QH_TAR_FUZZ_RUNS, QH_TAR_FUZZ_SEED for a longer or another run by
// hand); each archive must come back, refused or unpacked, without leaving its folder.
TEST(TarReaderFuzz, MutatedArchivesEndWithoutLeavingTheirFolder) {
    const unsigned long runs = setting("QH_TAR_FUZZ_RUNS", 1500);
    std::mt19937_64 random(setting("QH_TAR_FUZZ_SEED", 20261216));
    const std::vector<std::string> seeds = {
        entry("./", '5', "") + entry("bin/", '5', "") + entry("bin/quillharbor", '0', "program") + end_marker(),
        entry("././@LongLink", 'L', "share/" + std::string(120, 'n')) + entry("x", '0', "long") + end_marker(),
        entry("././@PaxHeader", 'x', pax_record("mtime=1") + pax_record("path=share/long/" + std::string(110, 'p'))) +
            entry("x", '0', std::string(700, 'd')) + entry("g", 'g', pax_record("comment=c")) + end_marker(),
    };
    // TempFolder roots under TMPDIR; the tmpfs folder is made by hand when there is one.
    std::string base = scratch_parent() + "/qh-tar-fuzz-XXXXXX";
    ASSERT_NE(::mkdtemp(base.data()), nullptr);
    struct Remove {
        std::string path;
        ~Remove() { testfiles::remove_tree(path); }
    } remove{base};

    unsigned long unpacked = 0;
    for (unsigned long run = 0; run < runs; ++run) {
        std::string archive = seeds[run % seeds.size()];
        mutate(archive, random);
        const std::string destination = base + "/d";
        ASSERT_EQ(::mkdir(destination.c_str(), 0700), 0);
        const int fd = memory_file(gzip(archive));
        auto result = up::unpack_tar_gz(fd, destination, 1u << 20);
        ::close(fd);
        if (result) ++unpacked;
        ASSERT_EQ(listing(base), std::set<std::string>{"d"}) << "run " << run;
        testfiles::remove_tree(destination);
    }
    // The mutations must leave some archives whole, or the run tests only the checksum.
    EXPECT_GT(unpacked, 0u);
    EXPECT_LT(unpacked, runs);
}

}  // namespace
