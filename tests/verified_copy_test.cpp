// The checked tree copy: the same tree whether the kernel copies the bytes or the copier does,
// and no copy under its final name before finish() has made everything last.
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "data_folder_fixture.h"
#include "test_files.h"

#include "support/verified_copy.h"

using namespace quillharbor;
using namespace datatest;

namespace {

// Files around the copier's piece size, an empty one, and a read-only folder.
void fill(const std::string& dir) {
    put(dir + "/empty", "");
    put(dir + "/one", "x", 0640);
    put(dir + "/pieces", noise((1u << 20) * 2 + 7, 21), 0644);
    put(dir + "/inner/deep/file", noise(70001, 22));
    ASSERT_EQ(::chmod((dir + "/inner/deep").c_str(), 0500), 0);
    ASSERT_EQ(::chmod((dir + "/inner").c_str(), 0750), 0);
}

TEST(VerifiedCopy, SameTreeWithOrWithoutTheKernelsCopyAndNamesOnlyAtFinish) {
    struct Case {
        const char* label;
        const char* source_base;  // where the source lies; the copy always goes to $TMPDIR
    };
    // Between two kinds of file system the kernel declines to copy and the copier reads and
    // writes itself; within one it copies in the kernel.
    const Case cases[] = {{"one file system", nullptr}, {"from a memory file system", "/dev/shm"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.source_base != nullptr && ::access(c.source_base, W_OK) != 0) {
            GTEST_SKIP() << c.source_base;
        }
        const testfiles::TempFolder target("qh-copy-to");
        std::string source = c.source_base != nullptr ? std::string(c.source_base) + "/qh-copy-from-XXXXXX"
                                                      : testfiles::make_temp_folder("qh-copy-from");
        if (c.source_base != nullptr) {
            ASSERT_NE(::mkdtemp(source.data()), nullptr);
        }
        fill(source);
        const std::string destination = target.path() + "/data";
        {
            VerifiedCopy copier(target.path());
            ASSERT_TRUE(copier.make_root().ok());
            auto copied = copier.copy(source, destination);
            ASSERT_TRUE(copied.ok()) << copied.error();
            for (const auto& [path, facts] : tree(destination)) {
                EXPECT_TRUE(facts.starts_with("folder") || path.find("quillharbor-copy") != std::string::npos)
                    << path << " is named before the copies are on disk";
            }
            auto finished = copier.finish();
            ASSERT_TRUE(finished.ok()) << finished.error();
        }
        EXPECT_EQ(tree(destination), tree(source));
        testfiles::remove_tree(source);
    }
}

TEST(VerifiedCopy, ACopyAbandonedBeforeFinishLeavesNoScratchFiles) {
    const testfiles::TempFolder source("qh-copy-from");
    const testfiles::TempFolder target("qh-copy-to");
    put(source.path() + "/a", noise(5000, 31));
    put(source.path() + "/b", noise(5000, 32));
    ASSERT_EQ(::mkfifo((source.path() + "/c-pipe").c_str(), 0600), 0);
    {
        VerifiedCopy copier(target.path());
        ASSERT_TRUE(copier.make_root().ok());
        EXPECT_TRUE(copier.copy(source.path() + "/a", target.path() + "/a").ok());
        EXPECT_FALSE(copier.copy(source.path() + "/c-pipe", target.path() + "/c").ok());
    }
    EXPECT_TRUE(tree(target.path()).empty());
}

}  // namespace
