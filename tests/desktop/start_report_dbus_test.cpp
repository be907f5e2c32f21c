// What the program itself says when a start goes wrong before its window exists: started
// without a display in a home of its own, on the test's private bus, it must leave in the log
// and on the standard error stream why a scheduled data-folder move did not happen.
#include <sys/stat.h>
#include <sys/wait.h>

#include <glib.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data_directory.h"
#include "services/log.h"
#include "support/paths.h"
#include "test_files.h"

using namespace quillharbor;

namespace {

struct Finished {
    int status = -1;
    std::string error_output;
};

// Runs the program with exactly `environment` until it ends.
Finished run_program(const std::vector<std::string>& environment) {
    std::vector<char*> argv{const_cast<char*>(QH_PROGRAM), nullptr};
    std::vector<char*> envp;
    for (const auto& each : environment) envp.push_back(const_cast<char*>(each.c_str()));
    envp.push_back(nullptr);
    gchar* error_output = nullptr;
    gint status = -1;
    Finished finished;
    if (g_spawn_sync(nullptr, argv.data(), envp.data(), G_SPAWN_STDOUT_TO_DEV_NULL, nullptr, nullptr, nullptr,
                     &error_output, &status, nullptr)) {
        finished.status = status;
        finished.error_output = error_output != nullptr ? error_output : "";
    }
    g_free(error_output);
    return finished;
}

TEST(StartReport, AFailedDataFolderMoveIsToldInTheLogAndOnStandardErrorWithoutADisplay) {
    testfiles::TempFolder folder{"qh-start-report"};
    const std::string root = folder.path();
    ASSERT_FALSE(root.empty());
    const std::string home = root + "/home";
    const std::string data_home = root + "/data";
    const std::string state_home = root + "/state";
    for (const auto& each : {home, data_home, state_home}) ASSERT_EQ(::mkdir(each.c_str(), 0700), 0);

    // A move the user scheduled into a folder that cannot be made: a file lies where its
    // parent should be.
    const auto environment_lookup = [&](const char* name) -> std::optional<std::string> {
        if (std::string(name) == "XDG_DATA_HOME") return data_home;
        if (std::string(name) == "HOME") return home;
        return std::nullopt;
    };
    const std::string default_dir = default_data_directory(environment_lookup);
    ASSERT_TRUE(create_directories(default_dir).ok());
    testfiles::write_text(root + "/plain", "a file");
    const std::string target = root + "/plain/栖羽台数据";
    ASSERT_TRUE(write_location_record(pending_document_path(default_dir), target).ok());
    const std::string reason = "无法创建新数据目录：Not a directory (os error 20)";

    const char* bus = g_getenv("DBUS_SESSION_BUS_ADDRESS");
    ASSERT_NE(bus, nullptr) << "runs on the test's private bus";
    const Finished finished = run_program({
        "HOME=" + home,
        "XDG_DATA_HOME=" + data_home,
        "XDG_STATE_HOME=" + state_home,
        "XDG_CONFIG_HOME=" + root + "/config",
        "XDG_CACHE_HOME=" + root + "/cache",
        "TMPDIR=" + root,
        "PATH=/usr/bin:/bin",
        std::string("DBUS_SESSION_BUS_ADDRESS=") + bus,
    });

    // No display: the window shell cannot start, and the start ends.
    ASSERT_TRUE(WIFEXITED(finished.status)) << finished.status;
    EXPECT_EQ(WEXITSTATUS(finished.status), 1);
    EXPECT_NE(finished.error_output.find("failed to start the window shell"), std::string::npos)
        << finished.error_output;

    // The sentence of the move's failure, whole and on one line, in both places.
    const std::string sentence = "数据目录未能迁移到 " + target + "，仍在使用原来的数据目录。 " + reason;
    EXPECT_NE(finished.error_output.find("data folder move failed: " + sentence + "\n"), std::string::npos)
        << finished.error_output;
    services::LogConfig config;
    config.directory = state_home + "/com.quillharbor.desktop/logs";
    const std::string log = testfiles::read_text(services::log_file_path(config, 0));
    EXPECT_NE(log.find("[WARN][quillharbor_lib] data folder move failed: " + sentence + "\n"), std::string::npos)
        << log;

    // The old folder stays in force and the move is not tried again.
    EXPECT_FALSE(testfiles::exists(pending_document_path(default_dir)));
}

}  // namespace
