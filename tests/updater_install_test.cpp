// Installing a verified package into the per-user program folder: the new version appears
// whole or not at all, `current` moves in one step, the running version stays.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "services/updater/install.h"
#include "test_files.h"

namespace up = quillharbor::services::updater;
using testfiles::exists;
using testfiles::listing;
using testfiles::read_text;
using testfiles::write_text;

namespace {

// Each test gets a fresh folder from mkdtemp, holding one installed version 0.1.3 with `current`
// pointing at it by a relative link; installs run as if 0.1.3 were the process doing them.
class InstallTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/qh-install-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
        root = dir + "/program";
        std::filesystem::create_directories(root + "/versions/0.1.3/bin");
        write_text(root + "/versions/0.1.3/bin/quillharbor", "old");
        ::chmod((root + "/versions/0.1.3/bin/quillharbor").c_str(), 0700);
        // The link target is relative, so current_target() compares against "versions/…" and not a
        // full path.
        ASSERT_EQ(::symlink("versions/0.1.3", (root + "/current").c_str()), 0);
    }
    // The permission reset comes before remove_all because one test makes the program folder 0500,
    // and without write permission on it the entries inside cannot be deleted.
    void TearDown() override {
        ::chmod(root.c_str(), 0700);
        std::filesystem::remove_all(dir);
    }

    // A package made by Python's tarfile, so that hostile entries can be written too.
    std::string package(const std::string& entries, const std::string& format = "GNU_FORMAT") {
        // The package goes to one fixed path in the test folder, so each call overwrites the
        // previous one.
        const std::string path = dir + "/package.tar.gz";
        // `entries` is Python appended to the helper: each line calls add(), which gives
        // directories and links a size of 0 and no data, so hostile link entries carry only their
        // link name; `format` is the name of a tarfile format constant.
        const std::string script =
            "import io, sys, tarfile\n"
            "t = tarfile.open(sys.argv[1], 'w:gz', format=tarfile." + format + ")\n"
            "def add(name, data=b'', kind=tarfile.REGTYPE, mode=0o755, link=''):\n"
            "    info = tarfile.TarInfo(name); info.type = kind; info.mode = mode; info.linkname = link\n"
            "    info.size = len(data) if kind == tarfile.REGTYPE else 0\n"
            "    t.addfile(info, io.BytesIO(data) if kind == tarfile.REGTYPE else None)\n" +
            entries + "t.close()\n";
        write_text(dir + "/make.py", script);
        // A failing python3 run fails the test here, but the path is still returned and the
        // install then fails on a missing or stale file.
        EXPECT_EQ(std::system(("python3 " + dir + "/make.py " + path).c_str()), 0);
        return path;
    }

    // The cap is 1u << 20, 1 MiB; the "more than the cap" case below packs 2 << 20, 2 MiB, so it
    // is over it by half.
    quillharbor::Result<std::string> install(const std::string& path, const std::string& version = "0.2.0") {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_GE(fd, 0);
        auto result = up::install_version(fd, up::ProgramFolder{root, "0.1.3"}, version, 1u << 20);
        ::close(fd);
        return result;
    }

    std::string current_target() {
        char buffer[256] = {};
        // readlink does not write a terminating NUL, so only the n bytes it returns are used; a
        // missing link gives an empty string and fails the comparison instead of throwing.
        const ssize_t n = ::readlink((root + "/current").c_str(), buffer, sizeof buffer - 1);
        return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
    }

    std::string dir;
    std::string root;
};

// The long name is "./share/" plus 120 letters plus ".txt", past the 100 bytes of a ustar name
// field, so the writer must store it in a long-name or pax record; entries start with "./" and
// include directory entries.
const char* kGoodPackage =
    "add('./', kind=tarfile.DIRTYPE)\n"
    "add('./bin/', kind=tarfile.DIRTYPE)\n"
    "add('./bin/quillharbor', b'new program')\n"
    "add('./share/' + 'n' * 120 + '.txt', b'long name', mode=0o644)\n";

TEST_F(InstallTest, UnpacksTheNewVersionSwitchesCurrentAndKeepsTheRunningOne) {
    std::filesystem::create_directories(root + "/versions/0.1.1/bin");  // an older one goes
    auto installed = install(package(kGoodPackage));
    ASSERT_TRUE(installed) << installed.error();
    // The returned program path goes through `current`, so it names the new version only because
    // the link has already moved.
    EXPECT_EQ(*installed, root + "/current/bin/quillharbor");
    EXPECT_EQ(current_target(), "versions/0.2.0");
    EXPECT_EQ(read_text(root + "/current/bin/quillharbor"), "new program");
    EXPECT_EQ(read_text(root + "/versions/0.2.0/share/" + std::string(120, 'n') + ".txt"), "long name");
    EXPECT_EQ(read_text(root + "/versions/0.1.3/bin/quillharbor"), "old");
    // Only the running 0.1.3 and the new 0.2.0 remain; the older 0.1.1 planted above is gone.
    EXPECT_EQ(listing(root + "/versions"), (std::set<std::string>{"0.1.3", "0.2.0"}));
    // Nothing else is left in the program folder: no staging folder and no temporary link beside
    // `current`.
    EXPECT_EQ(listing(root), (std::set<std::string>{"current", "versions"}));

    // The package says 0755 and 0644; the installed files come out 0700 and 0600, so group and
    // other bits are dropped while the owner's execute bit is kept.
    struct stat program {};
    ASSERT_EQ(::stat((root + "/versions/0.2.0/bin/quillharbor").c_str(), &program), 0);
    EXPECT_EQ(program.st_mode & 07777, 0700u);
    struct stat text {};
    ASSERT_EQ(::stat((root + "/versions/0.2.0/share/" + std::string(120, 'n') + ".txt").c_str(), &text), 0);
    EXPECT_EQ(text.st_mode & 07777, 0600u);
}

// The same entries written as PAX, where the long name arrives as a pax path record instead of a
// GNU long-name entry.
TEST_F(InstallTest, ReadsLongNamesOfPaxArchivesToo) {
    auto installed = install(package(kGoodPackage, "PAX_FORMAT"));
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(read_text(root + "/versions/0.2.0/share/" + std::string(120, 'n') + ".txt"), "long name");
    EXPECT_EQ(read_text(root + "/current/bin/quillharbor"), "new program");
}

// Both an unfinished folder and a finished-looking 0.2.0 with an extra file are planted; the
// install must replace them rather than merge into them or fail on them.
TEST_F(InstallTest, ReplacesTheLeftoversOfAnEarlierAttempt) {
    std::filesystem::create_directories(root + "/versions/0.2.0.partial/junk");
    std::filesystem::create_directories(root + "/versions/0.2.0/bin");
    write_text(root + "/versions/0.2.0/bin/stale", "stale");
    auto installed = install(package(kGoodPackage));
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_FALSE(exists(root + "/versions/0.2.0/bin/stale"));
    EXPECT_FALSE(exists(root + "/versions/0.2.0.partial"));
}

TEST_F(InstallTest, RefusesUnsafeOrIncompletePackagesAndLeavesNothingBehind) {
    const struct {
        const char* label;
        std::string entries;
        const char* error;
    } cases[] = {
        {"a name that climbs out", "add('bin/quillharbor', b'x')\nadd('../escape', b'x')\n",
         "the update package holds an entry that may not be unpacked"},
        {"an absolute name", "add('bin/quillharbor', b'x')\nadd('/tmp/qh-escape', b'x')\n",
         "the update package holds an entry that may not be unpacked"},
        {"a symbolic link", "add('bin/quillharbor', b'x')\nadd('lib', kind=tarfile.SYMTYPE, link='/etc')\n",
         "the update package holds an entry that may not be unpacked"},
        {"a hard link", "add('bin/quillharbor', b'x')\nadd('two', kind=tarfile.LNKTYPE, link='bin/quillharbor')\n",
         "the update package holds an entry that may not be unpacked"},
        {"a file twice", "add('bin/quillharbor', b'x')\nadd('bin/quillharbor', b'y')\n",
         "the update package holds the same file twice"},
        {"no program", "add('bin/other', b'x')\n", "the update package holds no program at bin/quillharbor"},
        {"a program that cannot run", "add('bin/quillharbor', b'x', mode=0o644)\n",
         "the update package holds no program at bin/quillharbor"},
        {"more than the cap", "add('bin/quillharbor', b'x' * (2 << 20))\n",
         "the update package unpacks to more than allowed"},
    };
    for (const auto& c : cases) {
        auto installed = install(package(c.entries));
        ASSERT_FALSE(installed) << c.label;
        EXPECT_EQ(installed.error(), c.error) << c.label;
        EXPECT_EQ(current_target(), "versions/0.1.3") << c.label;
        EXPECT_EQ(listing(root + "/versions"), std::set<std::string>{"0.1.3"}) << c.label;
    }
    // Checked after all cases, since the escaping names could land outside the program folder.
    EXPECT_FALSE(exists("/tmp/qh-escape"));
    EXPECT_FALSE(exists(dir + "/escape"));
}

TEST_F(InstallTest, RefusesDamagedArchives) {
    // The damaged inputs start from a freshly made good package, so "cut short" is a valid gzip
    // stream ending halfway.
    const std::string good = read_text(package(kGoodPackage));
    const struct {
        const char* label;
        std::string bytes;
    } cases[] = {
        {"not gzip", "plain text, not an archive"},
        {"cut short", good.substr(0, good.size() / 2)},
        {"empty", ""},
    };
    // Only refusal and untouched state are checked here, not the error text.
    for (const auto& c : cases) {
        write_text(dir + "/damaged.tar.gz", c.bytes);
        auto installed = install(dir + "/damaged.tar.gz");
        EXPECT_FALSE(installed) << c.label;
        EXPECT_EQ(current_target(), "versions/0.1.3") << c.label;
        EXPECT_EQ(listing(root + "/versions"), std::set<std::string>{"0.1.3"}) << c.label;
    }
}

// The running program must sit at <root>/versions/<version>/bin/quillharbor given by an absolute
// path; root and version are read off that path, and launch_path goes through `current`.
TEST_F(InstallTest, FindsTheProgramFolderOnlyForAProgramInsideOneThatItCanWrite) {
    auto found = up::locate_program_folder(root + "/versions/0.1.3/bin/quillharbor");
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(found->root, root);
    EXPECT_EQ(found->running_version, "0.1.3");
    EXPECT_EQ(up::launch_path(*found), root + "/current/bin/quillharbor");

    for (const std::string& outside : {std::string("/usr/bin/quillharbor"), dir + "/build/quillharbor",
                                      std::string("relative/versions/0.1.3/bin/quillharbor")}) {
        auto refused = up::locate_program_folder(outside);
        ASSERT_FALSE(refused) << outside;
        // Every refused path, whether elsewhere on the system, in a build folder or relative, gets
        // an error naming the per-user program folder.
        EXPECT_NE(refused.error().find("per-user program folder"), std::string::npos);
    }

    if (::geteuid() != 0) {  // root writes everywhere
        ::chmod(root.c_str(), 0500);
        // At 0500 the folder is readable but not writable; TearDown restores 0700 for cleanup.
        auto read_only = up::locate_program_folder(root + "/versions/0.1.3/bin/quillharbor");
        ASSERT_FALSE(read_only);
        EXPECT_EQ(read_only.error(), "the program folder is not writable by this user, so the update cannot be installed there");
    }
}

}  // namespace
