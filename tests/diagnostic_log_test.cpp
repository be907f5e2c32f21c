// The diagnostic log export: which names it accepts, how large the page's part may be, the
// exact header, and which log files it copies in which order.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/all_commands.h"
#include "commands/diagnostic_log.h"
#include "data_directory.h"
#include "test_files.h"

using namespace quillharbor;
using namespace quillharbor::commands;
using testfiles::read_text;
using testfiles::write_text;

namespace {

// 2023-11-14 22:13:20 UTC, plus 123,456,789 ns.
const auto kFixedTime = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000)) +
                        std::chrono::nanoseconds(123456789);
// Derived from kFixedTime in 100 ns intervals: 1700000000 s × 10^7 gives 17000000000000000, plus
// 116444736000000000 for the epoch, plus 123456789 ns / 100 = 1234567 (the last 89 ns are
// dropped), giving 133444736001234567.
constexpr const char* kFixedTimeLine = "生成时间：SystemTime { intervals: 133444736001234567 }\n";

class DiagnosticLog : public ::testing::Test {
protected:
    // mkdir fails if the folder already exists, so each test starts with a fresh, empty logs
    // folder.
    void SetUp() override {
        ASSERT_FALSE(root_.empty());
        ASSERT_EQ(::mkdir(logs_.c_str(), 0700), 0);
    }

    DiagnosticLogSources sources() const {
        // Fixes the version text, the clock and the log folder, so the header and file selection
        // are deterministic. The folder is a callback returning Result so a test can make it fail.
        return {"0.1.3", [] { return kFixedTime; }, [this]() -> Result<std::string> { return logs_; }};
    }

    // A log file whose last write lies `seconds` after a fixed moment.
    void put_log(const std::string& name, const std::string& text, long seconds) {
        // Timestamps are offsets from a fixed base, so only their relative order matters. For
        // example, 6 is newer than 5.
        const std::string path = logs_ + "/" + name;
        write_text(path, text);
        set_time(path, seconds);
    }
    static void set_time(const std::string& path, long seconds) {
        // Sets both access and modification time to the same value, on the link itself if the path
        // is a symlink.
        const timespec times[2] = {{1600000000 + seconds, 0}, {1600000000 + seconds, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
    }

    // The page-errors text defaults to "[]", the value an empty input is also replaced by.
    services::Outcome export_to(const std::string& name, const std::string& errors = "[]") {
        return export_diagnostic_log(root_ + "/" + name, errors, sources());
    }

    // The part of the exported file after the run-log heading.
    std::string log_part(const std::string& name) {
        const std::string text = read_text(root_ + "/" + name);
        const std::string heading = "=== 应用运行日志 ===\n";
        const auto at = text.find(heading);
        // A missing heading yields a sentinel that no expected text equals, so the comparison
        // fails visibly.
        return at == std::string::npos ? "<no heading>" : text.substr(at + heading.size());
    }

    // Members initialize in declaration order, so folder_ must come first for root_ and logs_ to
    // read its path.
    testfiles::TempFolder folder_{"qh-diagnostic"};
    std::string root_ = folder_.path();
    std::string logs_ = folder_.file("logs");
};

TEST_F(DiagnosticLog, AcceptsOnlyTextFileNames) {
    struct Case {
        const char* name;
        bool accepted;
    };
    // The .txt suffix is matched without regard to case but needs a non-empty stem before it. A
    // suffix followed by more text, like .bak, is refused.
    const Case cases[] = {
        {"a.txt", true}, {"a.TXT", true}, {"诊断.TxT", true}, {".txt", false},
        {"a", false},    {"a.txt.bak", false}, {"a.log", false}, {"a.", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto outcome = export_to(c.name);
        EXPECT_EQ(outcome.ok, c.accepted);
        if (c.accepted) {
            EXPECT_EQ(outcome.value, root_ + "/" + c.name);
            EXPECT_TRUE(testfiles::exists(root_ + "/" + c.name));
        } else {
            EXPECT_EQ(outcome.error, "诊断日志必须保存为 .txt 文件");
            // A refused name must leave no file behind.
            EXPECT_FALSE(testfiles::exists(root_ + "/" + c.name));
        }
    }
}

TEST_F(DiagnosticLog, LimitsThePageErrorsTo512KiB) {
    struct Case {
        std::size_t bytes;
        bool accepted;
    };
    // 512 KiB is 524288 bytes and is still accepted. One byte more is refused.
    for (const Case c : {Case{524288, true}, Case{524289, false}}) {
        SCOPED_TRACE(c.bytes);
        const auto outcome = export_to("size.txt", std::string(c.bytes, 'x'));
        EXPECT_EQ(outcome.ok, c.accepted);
        if (!c.accepted) {
            EXPECT_EQ(outcome.error, "页面异常记录过大，已拒绝导出");
        }
    }
    // A multi-byte text counts its bytes, not its characters: 174,763 three-byte characters.
    std::string wide;
    // 174763 characters × 3 UTF-8 bytes = 524289 bytes, one over the limit, although there are far
    // fewer characters.
    for (int i = 0; i < 174763; ++i) wide += "错";
    EXPECT_FALSE(export_to("wide.txt", wide).ok);
}

TEST_F(DiagnosticLog, WritesTheHeaderAndThePageErrors) {
    struct Case {
        const char* label;
        std::string errors;
        std::string section;
    };
    const std::string errors = R"([{"time":"2026-01-01T00:00:00.000Z","type":"error","message":"a\nb"}])";
    // Empty input, and input that is only white space including U+3000 and U+00A0, becomes "[]".
    // Anything else is written byte for byte, with surrounding spaces kept.
    const Case cases[] = {
        {"as received", errors, errors},
        {"empty", "", "[]"},
        {"only white space", " \n\t\u3000\u00a0 ", "[]"},
        {"kept untrimmed", "  x \n", "  x \n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Every case writes header.txt again, so a pass also shows the file is replaced rather
        // than appended to.
        ASSERT_TRUE(export_to("header.txt", c.errors).ok);
        const std::string expected = std::string("栖羽台诊断日志\n") + kFixedTimeLine +
                                     "应用版本：0.1.3\n"
                                     "操作系统：linux x86_64\n"
                                     "\n"
                                     "说明：本文件不包含待办、专注内容或账号密码。发送前仍建议自行查看。\n"
                                     "\n"
                                     "=== 页面异常 ===\n" +
                                     c.section +
                                     "\n"
                                     "\n"
                                     "=== 应用运行日志 ===\n";
        EXPECT_EQ(read_text(root_ + "/header.txt"), expected);
    }
}

TEST_F(DiagnosticLog, CountsFileTimeIntervalsFrom1601) {
    // The epoch maps to 116444736000000000 intervals. One nanosecond earlier gives one interval
    // less, so a partial interval before the epoch rounds down rather than toward zero.
    EXPECT_EQ(file_time_text(std::chrono::system_clock::time_point{}), "SystemTime { intervals: 116444736000000000 }");
    EXPECT_EQ(file_time_text(std::chrono::system_clock::time_point{} - std::chrono::nanoseconds(1)),
              "SystemTime { intervals: 116444735999999999 }");
}

TEST_F(DiagnosticLog, TakesTheNewestFourLogFilesOldestFirst) {
    // Six files with times 1 to 6. Only the four newest, times 3 to 6, are exported, and they are
    // listed from oldest to newest.
    put_log("quillharbor.5.log", "five\n", 1);
    put_log("quillharbor.4.log", "four\n", 2);
    put_log("quillharbor.3.log", "three\n", 3);
    put_log("quillharbor.2.log", "two\n", 4);
    put_log("quillharbor.1.log", "one\n", 5);
    put_log("quillharbor.log", "current\n", 6);
    // Newer, but none of them is a ".log" file by its name.
    put_log("OTHER.LOG", "capitals\n", 10);
    put_log(".log", "hidden\n", 10);
    put_log("notes.txt", "text\n", 10);

    ASSERT_TRUE(export_to("logs.txt").ok);
    EXPECT_EQ(log_part("logs.txt"),
              "\n--- quillharbor.3.log ---\nthree\n"
              "\n--- quillharbor.2.log ---\ntwo\n"
              "\n--- quillharbor.1.log ---\none\n"
              "\n--- quillharbor.log ---\ncurrent\n");
}

TEST_F(DiagnosticLog, NamesTheFilesItCannotReadAndGoesOn) {
    // old.log is the fifth newest of five entries, so it falls outside the four taken.
    put_log("old.log", "too old\n", 1);
    put_log("broken.log", std::string("bad \xff\xfe bytes\n"), 2);
    ASSERT_EQ(::mkdir((logs_ + "/folder.log").c_str(), 0700), 0);
    set_time(logs_ + "/folder.log", 3);
    // A directory and a named pipe count as log files by name. Each gets a failure line in place
    // of its text, and export goes on.
    ASSERT_EQ(::mkfifo((logs_ + "/pipe.log").c_str(), 0600), 0);
    set_time(logs_ + "/pipe.log", 4);
    put_log("last.log", "last\n", 5);

    ASSERT_TRUE(export_to("unreadable.txt").ok);
    const std::string part = log_part("unreadable.txt");
    EXPECT_EQ(part.find("too old"), std::string::npos);
    EXPECT_NE(part.find("\n--- broken.log ---\n[无法读取：内容不是有效的 UTF-8 文本]\n"), std::string::npos) << part;
    EXPECT_NE(part.find("\n--- folder.log ---\n[无法读取：Is a directory (os error 21)]\n"), std::string::npos) << part;
    // For the pipe only the failure prefix is checked, not the message after it.
    EXPECT_NE(part.find("\n--- pipe.log ---\n[无法读取："), std::string::npos) << part;
    EXPECT_TRUE(part.ends_with("\n--- last.log ---\nlast\n")) << part;
}

TEST_F(DiagnosticLog, FilesOfTheSameTimeKeepTheListingOrder) {
    // All four files share one time, so the order must come from the directory listing. The
    // expected text is built from readdir itself rather than from the names' order.
    for (const char* name : {"b.log", "a.log", "d.log", "c.log"}) put_log(name, std::string(name) + "\n", 7);
    std::vector<std::string> listed;
    if (DIR* dir = ::opendir(logs_.c_str())) {
        while (dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name.ends_with(".log")) listed.push_back(name);
        }
        ::closedir(dir);
    }
    std::string expected;
    for (const auto& name : listed) expected += "\n--- " + name + " ---\n" + name + "\n";

    ASSERT_TRUE(export_to("same.txt").ok);
    EXPECT_EQ(log_part("same.txt"), expected);
}

TEST_F(DiagnosticLog, WithoutALogFolderWritesTheHeaderOnly) {
    // A missing log folder is not an error. The heading is still written, and nothing follows it.
    testfiles::remove_tree(logs_);
    ASSERT_TRUE(export_to("bare.txt").ok);
    EXPECT_EQ(log_part("bare.txt"), "");

    auto unknown = sources();
    // A failing folder lookup is an error, and its text is kept after the prefix.
    unknown.log_directory = []() -> Result<std::string> { return fail("No home folder"); };
    const auto outcome = export_diagnostic_log(root_ + "/unknown.txt", "[]", unknown);
    EXPECT_EQ(outcome.error, "无法定位日志目录：No home folder");
}

TEST_F(DiagnosticLog, ReplacesTheFileWholeAndKeepsItsMode) {
    // A newly created export has mode 0600.
    ASSERT_TRUE(export_to("new.txt", "[1]").ok);
    struct stat st {};
    ASSERT_EQ(::stat((root_ + "/new.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The old content is larger than the export, so finding no 'o' shows the file was replaced
    // whole with no leftover tail. Its earlier 0644 mode must survive.
    write_text(root_ + "/again.txt", std::string(100000, 'o'));
    ::chmod((root_ + "/again.txt").c_str(), 0644);
    ASSERT_TRUE(export_to("again.txt", "[1]").ok);
    const std::string text = read_text(root_ + "/again.txt");
    EXPECT_EQ(text.find('o'), std::string::npos);
    EXPECT_TRUE(text.starts_with("栖羽台诊断日志\n"));
    ASSERT_EQ(::stat((root_ + "/again.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(DiagnosticLog, ReportsAFileItCannotWrite) {
    // An export into a missing folder fails with the OS text and does not create the folder.
    const auto missing = export_diagnostic_log(root_ + "/no-such-folder/a.txt", "[]", sources());
    EXPECT_EQ(missing.error, "无法保存诊断日志：No such file or directory (os error 2)");
    EXPECT_FALSE(testfiles::exists(root_ + "/no-such-folder"));
    // A relative path is refused with the same save prefix, and nothing appears in the working
    // folder.
    EXPECT_EQ(export_diagnostic_log("relative.txt", "[]", sources()).error.rfind("无法保存诊断日志：", 0), 0u);
    EXPECT_FALSE(testfiles::exists("relative.txt"));
}

TEST_F(DiagnosticLog, TheCommandTakesItsArgumentsByName) {
    DataDirectoryState state{root_, root_};
    CommandContext context{state, nullptr};
    const auto& registry = program_registry();
    // The .log target is refused by the command body with the same text as a direct call. A
    // missing frontendErrors gives a decoder failure naming that key.
    const auto refused = dispatch_command(registry, "export_diagnostic_log",
                                          services::Json{{"path", root_ + "/x.log"}, {"frontendErrors", "[]"}}, context);
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->error, "诊断日志必须保存为 .txt 文件");
    const auto missing = dispatch_command(registry, "export_diagnostic_log", services::Json{{"path", root_ + "/x.txt"}}, context);
    ASSERT_TRUE(missing.has_value());
    EXPECT_FALSE(missing->ok);
    EXPECT_NE(missing->error.find("frontendErrors"), std::string::npos);
}

}  // namespace
