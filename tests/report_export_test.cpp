// Saving an exported report through the command handler, as the page calls it: the extension
// and size rules in their order, the atomic write and the failure texts.
#include <sys/resource.h>
#include <sys/stat.h>
#include <csignal>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/all_commands.h"
#include "commands/report_export.h"
#include "data_directory.h"
#include "support/paths.h"
#include "test_files.h"

using namespace quillharbor;
using services::Json;

namespace {

// The whole text expected when the extension is neither png nor pdf in any letter case; errors
// below are compared in full, not by prefix.
const std::string kExtension = "报告只能导出为 .png 或 .pdf 文件";
// The refusal for an empty byte list or one longer than commands::kReportExportLimit, kept apart
// from the extension text so the order of the two checks can be seen.
const std::string kSize = "报告文件为空或超过 12 MB，已拒绝保存";

// Each test gets its own folder from mkdtemp and removes it afterwards, so a listing of root_
// shows exactly what the command left behind.
class ReportExport : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/qh-report-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
    }
    void TearDown() override {
        std::system(("rm -rf '" + root_ + "'").c_str());
    }

    // Runs the command the way the page reaches it, through dispatch_command and the program
    // registry, with both data-directory fields set to the test folder.
    services::Outcome save(const std::string& path, const Json& bytes) {
        DataDirectoryState state{root_, root_};
        commands::CommandContext context{state, nullptr};
        auto outcome = commands::dispatch_command(commands::program_registry(), "save_report_export",
                                                  Json{{"path", path}, {"bytes", bytes}}, context);
        // EXPECT rather than ASSERT because this helper returns a value; the fallback failure
        // still lets the caller's own checks fail with a readable text.
        EXPECT_TRUE(outcome.has_value());
        return outcome.value_or(services::Outcome::failure("<not handled>"));
    }

    std::string root_;
};

// path_extension looks only at the last component. A name that is only a leading dot, "..", a
// trailing slash or a dot inside a folder name gives no extension. A trailing dot gives an empty
// one, and "..png" gives png.
TEST(ReportExtension, FollowsTheLastComponent) {
    struct Case {
        const char* path;
        const char* extension;  // nullptr: none
    } cases[] = {
        {"/a/report.png", "png"}, {"/a/report.tar.PDF", "PDF"}, {"/a/.png", nullptr},   {"/a/..", nullptr},
        {"/a/report", nullptr},   {"/a.png/report", nullptr},   {"/a/report.", ""},     {"report.pdf", "pdf"},
        {"/a/", nullptr},         {"/a/..png", "png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto extension = path_extension(c.path);
        if (c.extension == nullptr) {
            // The message dereferences only when the check fails, which is exactly when a value is
            // present.
            EXPECT_FALSE(extension.has_value()) << *extension;
        } else {
            ASSERT_TRUE(extension.has_value());
            EXPECT_EQ(*extension, c.extension);
        }
    }
}

// Every refused case must leave the folder empty afterwards, so a refusal writes nothing, not even
// a file beside the target.
TEST_F(ReportExport, RefusesTargetsAndSizesInOrder) {
    const Json one = Json::array({1});
    struct Case {
        std::string name;
        Json bytes;
        std::string error;
    } cases[] = {
        {"report.jpg", one, kExtension},
        {"report", one, kExtension},
        {".png", one, kExtension},
        {"report.", one, kExtension},
        {"report.p\xffg", one, kExtension},
        // the extension is checked before the size
        {"empty.txt", Json::array(), kExtension},
        {"empty.png", Json::array(), kSize},
        {"huge.pdf", Json(std::vector<int>(commands::kReportExportLimit + 1, 7)), kSize},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto outcome = save(root_ + "/" + c.name, c.bytes);
        EXPECT_FALSE(outcome.ok);
        EXPECT_EQ(outcome.error, c.error);
    }
    EXPECT_TRUE(testfiles::listing(root_).empty());
}

TEST_F(ReportExport, WritesAnyLetterCaseUpToTheLimit) {
    // Letter case of the extension does not matter and a non-ASCII stem is accepted; the bytes 0
    // and 255 show the values are written raw, with no text encoding.
    for (const char* name : {"report.PNG", "report.Pdf", "报告.png"}) {
        auto outcome = save(root_ + "/" + name, Json::array({0x89, 0x50, 0, 255}));
        ASSERT_TRUE(outcome.ok) << name << ": " << outcome.error;
        EXPECT_TRUE(outcome.value.is_null());
        EXPECT_EQ(testfiles::read_text(root_ + "/" + name), std::string("\x89\x50\x00\xff", 4));
    }
    // Exactly kReportExportLimit bytes is accepted, so the limit is inclusive.
    auto outcome = save(root_ + "/limit.pdf", Json(std::vector<int>(commands::kReportExportLimit, 37)));
    ASSERT_TRUE(outcome.ok) << outcome.error;
    EXPECT_EQ(testfiles::read_text(root_ + "/limit.pdf").size(), commands::kReportExportLimit);
}

// The shorter new content fully replaces the longer old one, the old file's 0640 mode carries
// over, and no extra file stays in the folder.
TEST_F(ReportExport, ReplacesAnExistingFileAndLeavesNoSibling) {
    const std::string target = root_ + "/report.png";
    testfiles::write_text(target, "an older, longer export");
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    ASSERT_TRUE(save(target, Json::array({'n', 'e', 'w'})).ok);
    EXPECT_EQ(testfiles::read_text(target), "new");
    EXPECT_EQ(testfiles::listing(root_), (std::set<std::string>{"report.png"}));
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(ReportExport, AFailedWriteKeepsTheExistingFile) {
    const std::string target = root_ + "/report.pdf";
    testfiles::write_text(target, "kept");
    // A file-size limit makes the write fail half-way, as a full disk would, also for root.
    struct rlimit before {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    // A write past RLIMIT_FSIZE raises SIGXFSZ, whose default action ends the process; with it
    // ignored, the write fails with EFBIG instead. A two-byte limit makes the third byte fail.
    const auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = before;
    small.rlim_cur = 2;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The limit and the handler are put back right after the call and before any check, so a
    // failing expectation cannot leave them set for later tests.
    auto outcome = save(target, Json::array({1, 2, 3}));
    ::setrlimit(RLIMIT_FSIZE, &before);
    ::signal(SIGXFSZ, old_handler);
    EXPECT_FALSE(outcome.ok);
    // The command's prefix followed by the system's message and its errno, 27 here.
    EXPECT_EQ(outcome.error, "无法保存报告：File too large (os error 27)");
    // The target keeps its old text and nothing else appears, so the failed write neither touched
    // the target nor left a partial file.
    EXPECT_EQ(testfiles::read_text(target), "kept");
    EXPECT_EQ(testfiles::listing(root_), (std::set<std::string>{"report.pdf"}));
}

// A missing parent folder gives errno 2 and an embedded NUL gives errno 22; the final listing also
// shows that report.png was never created.
TEST_F(ReportExport, ReportsTheSystemFailure) {
    struct Case {
        std::string path;
        std::string error;
    } cases[] = {
        {root_ + "/missing/report.png", "无法保存报告：No such file or directory (os error 2)"},
        // a NUL would cut the path short and write somewhere else
        {root_ + "/report.png" + std::string(1, '\0') + "x.png", "无法保存报告：Invalid argument (os error 22)"},
    };
    ::mkdir((root_ + "/folder.png").c_str(), 0700);
    for (const auto& c : cases) {
        auto outcome = save(c.path, Json::array({1}));
        EXPECT_FALSE(outcome.ok);
        EXPECT_EQ(outcome.error, c.error);
    }
    // A folder cannot be replaced by a file; only the prefix is compared, leaving the system's
    // wording for this case free.
    auto folder = save(root_ + "/folder.png", Json::array({1}));
    EXPECT_FALSE(folder.ok);
    EXPECT_EQ(folder.error.rfind("无法保存报告：", 0), 0u) << folder.error;
    EXPECT_EQ(testfiles::listing(root_), (std::set<std::string>{"folder.png"}));
}

}  // namespace
