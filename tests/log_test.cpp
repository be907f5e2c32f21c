/*
 * Checks the log service end to end. Each LogTest installs logging into a fresh temporary folder
 * under a fixed zone eight hours east of UTC, writes records through log_target loggers, glib's
 * g_log and write_startup_line, and reads back what reached the disk. lines() and content() read
 * only the file at index 0, the one being written, while files() lists every file in the log
 * directory with its size, which the rotation tests need. LogDirectory instead feeds log_directory
 * a lookup built from a table, so the real environment is never read.
 */
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <glib.h>
#include <gtest/gtest.h>

#include "test_files.h"

#include "services/log.h"

using namespace quillharbor;
using namespace quillharbor::services;

namespace {

class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A zone east of UTC without tzdata, so local and UTC time visibly differ.
        ::setenv("TZ", "QHT-08:00", 1);
        ::tzset();
        root_ = testfiles::make_temp_folder("qh-log");
        ASSERT_FALSE(root_.empty());
        // The nested state/logs folder is not created here, yet the first line test expects it to
        // exist afterwards with mode 0700.
        config_.directory = root_ + "/state/logs";
        auto installed = install_log(config_);
        ASSERT_TRUE(installed.ok()) << installed.error();
    }
    void TearDown() override { testfiles::remove_tree(root_); }

    std::vector<std::string> lines() const {
        std::ifstream in(log_file_path(config_, 0), std::ios::binary);
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
    std::string content() const {
        std::ifstream in(log_file_path(config_, 0), std::ios::binary);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }
    // A missing directory gives an empty map. A name whose stat fails keeps size 0, because st is
    // zeroed for each entry.
    std::map<std::string, off_t> files() const {
        std::map<std::string, off_t> out;
        DIR* dir = ::opendir(config_.directory.c_str());
        while (dirent* entry = dir ? ::readdir(dir) : nullptr) {
            std::string name = entry->d_name;
            if (name == "." || name == "..") continue;
            struct stat st {};
            ::stat((config_.directory + "/" + name).c_str(), &st);
            out[name] = st.st_size;
        }
        if (dir) ::closedir(dir);
        return out;
    }

    std::string root_;
    LogConfig config_;
};

// "[YYYY-MM-DD][HH:MM:SS]" of a moment in UTC+8.
std::string stamp(std::time_t t) {
    t += 8 * 3600;
    std::tm tm {};
    ::gmtime_r(&t, &tm);
    char out[32];
    std::strftime(out, sizeof out, "[%Y-%m-%d][%H:%M:%S]", &tm);
    return out;
}

}  // namespace

// An absolute XDG_STATE_HOME is used as is. A relative or empty one falls back to
// HOME/.local/state, and with neither variable set the folder sits under /tmp.
TEST(LogDirectory, Table) {
    struct Case {
        std::map<std::string, std::string> env;
        const char* directory;
    };
    const Case cases[] = {
        {{{"XDG_STATE_HOME", "/xdg/state"}, {"HOME", "/home/u"}}, "/xdg/state/com.quillharbor.desktop/logs"},
        {{{"XDG_STATE_HOME", "state"}, {"HOME", "/home/u"}}, "/home/u/.local/state/com.quillharbor.desktop/logs"},
        {{{"XDG_STATE_HOME", ""}, {"HOME", "/home/u"}}, "/home/u/.local/state/com.quillharbor.desktop/logs"},
        {{}, "/tmp/com.quillharbor.desktop/logs"},
    };
    for (const auto& c : cases) {
        EnvLookup env = [&](const char* name) -> std::optional<std::string> {
            auto found = c.env.find(name);
            if (found == c.env.end()) return std::nullopt;
            return found->second;
        };
        EXPECT_EQ(log_directory(env), c.directory);
    }
}

TEST_F(LogTest, LinesCarryLocalTimeLevelInCapitalsAndTarget) {
    struct Case {
        spdlog::level::level_enum level;
        const char* target;
        const char* message;
        const char* word;
    };
    // critical is written as ERROR, like err. The message is passed as the argument to "{}", so
    // its braces reach the file unformatted.
    const Case cases[] = {
        {spdlog::level::info, "quillharbor_lib", "普通消息", "INFO"},
        {spdlog::level::warn, "sql", "warned {not a format}", "WARN"},
        {spdlog::level::err, "vault", "failed", "ERROR"},
        {spdlog::level::critical, "vault", "failed badly", "ERROR"},
    };
    // Bracketing the writes lets the stamp check accept either second if the clock ticks over
    // while they run.
    std::time_t before = std::time(nullptr);
    for (const auto& c : cases) log_target(c.target)->log(c.level, "{}", c.message);
    std::time_t after = std::time(nullptr);

    auto written = lines();
    ASSERT_EQ(written.size(), std::size(cases));
    // The groups are 1 the stamp, 2 the level word, 3 the target up to the next ']', and 4 the
    // message after one space.
    const std::regex shape(R"(^(\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\])\[([A-Z]+)\]\[([^\]]+)\] (.*)$)");
    for (std::size_t i = 0; i < written.size(); ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(written[i], m, shape)) << written[i];
        EXPECT_TRUE(m[1] == stamp(before) || m[1] == stamp(after)) << written[i];
        EXPECT_EQ(m[2], cases[i].word);
        EXPECT_EQ(m[3], cases[i].target);
        EXPECT_EQ(m[4], cases[i].message);
    }

    struct stat st {};
    ASSERT_EQ(::stat(log_file_path(config_, 0).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(config_.directory.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(LogTest, StartupLine) {
    write_startup_line("0.1.3");
    auto written = lines();
    ASSERT_EQ(written.size(), 1u);
    const std::string tail = "[INFO][quillharbor_lib] 栖羽台启动，版本 0.1.3";
    // Only the tail is compared because the stamp varies. The version is appended after the
    // startup text.
    EXPECT_EQ(written[0].substr(written[0].size() - tail.size()), tail);
}

TEST_F(LogTest, DebugAndTraceAreNeverWritten) {
    auto logger = log_target("chatty");
    logger->set_level(spdlog::level::trace);  // a caller lowering the level changes nothing
    logger->debug("debug record");
    logger->trace("trace record");
    g_log("chatty", G_LOG_LEVEL_DEBUG, "glib debug record");
    logger->info("kept");
    auto written = lines();
    ASSERT_EQ(written.size(), 1u);
    EXPECT_NE(written[0].find("[INFO][chatty] kept"), std::string::npos);
}

TEST_F(LogTest, GlibRecordsUseTheirDomainAsTarget) {
    g_log("qh-domain", G_LOG_LEVEL_WARNING, "warned %d", 7);
    g_log_structured("qh-structured", G_LOG_LEVEL_MESSAGE, "MESSAGE", "structured %s", "text");
    g_log(nullptr, G_LOG_LEVEL_INFO, "no domain");
    g_log("qh-domain", G_LOG_LEVEL_CRITICAL, "critical");
    g_log("qh-domain", G_LOG_LEVEL_DEBUG, "dropped");

    const char* expected[] = {
        "[WARN][qh-domain] warned 7",
        "[INFO][qh-structured] structured text",
        "[INFO][glib] no domain",
        "[ERROR][qh-domain] critical",
    };
    auto written = lines();
    ASSERT_EQ(written.size(), std::size(expected));
    for (std::size_t i = 0; i < written.size(); ++i) {
        // 22 is the length of "[YYYY-MM-DD][HH:MM:SS]" (12 + 10), so the rest starts at the level.
        // A null domain becomes glib, MESSAGE becomes INFO, CRITICAL becomes ERROR and DEBUG never
        // appears.
        ASSERT_GT(written[i].size(), 22u);
        EXPECT_EQ(written[i].substr(22), expected[i]);
    }
}

TEST_F(LogTest, RotationKeepsFourFilesWithinTheLimit) {
    auto logger = log_target("bulk");
    const std::string payload(997, 'x');
    std::size_t total = 0;
    // Each message is a six-digit index, a space and 997 x's, 1004 characters before the prefix,
    // yet it counts as only 1000. More than five times max_bytes is therefore written, which four
    // files of at most max_bytes cannot hold, so the oldest text must be dropped.
    for (int i = 0; total < 5 * config_.max_bytes; ++i) {
        logger->info("{:06} {}", i, payload);
        total += 1000;
    }
    auto found = files();
    EXPECT_LE(found.size(), 4u);
    off_t kept = 0;
    for (const auto& [name, size] : found) {
        EXPECT_TRUE(name.ends_with(".log")) << name;
        EXPECT_LE(size, static_cast<off_t>(config_.max_bytes)) << name;
        kept += size;
    }
    // Keeping more than three limits' worth shows that the rotated files hold data too, not only
    // the current one.
    EXPECT_GT(kept, static_cast<off_t>(3 * config_.max_bytes)) << "rotated files are kept";
    EXPECT_TRUE(found.count("quillharbor.log"));
    EXPECT_TRUE(found.count("quillharbor.3.log"));

    // Rotation happens between lines: the file being written starts with a whole line.
    std::string text = content();
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.front(), '[');
    EXPECT_EQ(text.back(), '\n');
}

TEST_F(LogTest, OverlongRecordIsCutToTheLimit) {
    // This record is longer than max_bytes. Every file must still stay within the limit, and the
    // file being written must then hold only the record that follows.
    log_target("bulk")->info("{}", std::string(config_.max_bytes + 1000, 'y'));
    log_target("bulk")->info("after");
    for (const auto& [name, size] : files()) {
        EXPECT_LE(size, static_cast<off_t>(config_.max_bytes)) << name;
    }
    auto written = lines();
    ASSERT_EQ(written.size(), 1u);
    EXPECT_NE(written[0].find("[INFO][bulk] after"), std::string::npos);
}
