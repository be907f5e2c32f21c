// The own command handler: which names it takes, the decoder's texts for missing and ill-typed
// arguments, and the reminder window body over a fake shell.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ports/shell.h"
#include "commands/all_commands.h"
#include "data_directory.h"

using namespace quillharbor;
using services::Json;
using namespace std::string_literals;

namespace {

// Records what a body does to the windows; any operation can be made to fail.
class FakeWindow : public ports::Window {
public:
    // One entry per call in call order, including calls that then fail.
    std::vector<std::string> calls;
    // Keyed by operation, not by call text. For example, "attention" makes both
    // attention(critical) and attention(false) fail.
    std::map<std::string, std::string> failures;  // operation -> failure text

    Result<void> unminimize() override { return record("unminimize"); }
    Result<void> show() override { return record("show"); }
    Result<void> hide() override { return record("hide"); }
    Result<void> set_focus() override { return record("set_focus"); }
    Result<void> request_user_attention(bool critical) override {
        return record(critical ? "attention(critical)" : "attention(false)", "attention");
    }
    Result<void> set_always_on_top(bool on) override {
        return record(on ? "always_on_top(true)" : "always_on_top(false)", "always_on_top");
    }

private:
    // The call is recorded before the failure check, so a failing step still shows in calls. An
    // empty operation means the call text is also the failure key.
    Result<void> record(const std::string& call, const std::string& operation = {}) {
        calls.push_back(call);
        auto it = failures.find(operation.empty() ? call : operation);
        if (it != failures.end()) return fail(it->second);
        return {};
    }
};

class FakeApp : public ports::Windows {
public:
    std::map<std::string, FakeWindow*> windows;
    // Every label asked for, including ones with no window, so tests can see which lookups a body
    // made.
    std::vector<std::string> lookups;

    ports::Window* find_window(std::string_view label) override {
        lookups.emplace_back(label);
        auto it = windows.find(std::string(label));
        return it == windows.end() ? nullptr : it->second;
    }
};

class DispatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A folder that does not exist, so a built data-directory body can touch nothing real.
        const auto root = std::filesystem::temp_directory_path() / "qh-dispatch-test-missing";
        data_.current_dir = (root / "current").string();
        data_.default_dir = (root / "default").string();
        // window_ is reachable only under "main", the label the reminder body looks up.
        app_.windows["main"] = &window_;
    }

    std::optional<services::Outcome> dispatch(const std::string& name, const Json& args) {
        // A fresh context per call, with the fake shell as its windows port.
        commands::CommandContext context{data_, &app_};
        return commands::dispatch_command(commands::program_registry(), name, args, context);
    }

    DataDirectoryState data_;
    // window_ is declared before app_, so the app and its raw pointer to window_ are destroyed
    // first.
    FakeWindow window_;
    FakeApp app_;
};

TEST_F(DispatchTest, NamesAreMatchedByteForByte) {
    // Each name differs from a registered one only by case, surrounding or trailing characters,
    // separators or truncation. The ""s literal keeps the trailing NUL in the string's length.
    const std::string names[] = {
        "read_Backup_file",
        "READ_BACKUP_FILE",
        " get_data_directory",
        "get_data_directory ",
        "get_data_directory\n",
        "get-data-directory",
        "set_reminder_attention\0"s,
        "",
        "plugin:sql|load",
        "read_backup",
    };
    for (const auto& name : names) {
        // An empty optional means no handler matched the name, which differs from a handler
        // returning an error.
        EXPECT_FALSE(dispatch(name, Json::object()).has_value()) << '"' << name << '"';
    }
    EXPECT_TRUE(window_.calls.empty());
}

TEST_F(DispatchTest, ArgumentDecodingFailuresNameTheFirstBadKey) {
    struct Case {
        std::string command;
        const char* args;
        std::string error;
    };
    // Keys are decoded in a fixed order per command, and only the first failure is reported.
    // Integers out of 0–255, including the largest 64-bit unsigned value, are out of range for a
    // byte. A string where a sequence is expected is refused rather than decoded.
    const Case cases[] = {
        {"write_backup_file", R"({})",
         "invalid args `path` for command `write_backup_file`: command write_backup_file missing required key path"},
        {"write_backup_file", R"({"path": "/tmp/x.json"})",
         "invalid args `content` for command `write_backup_file`: command write_backup_file missing required key "
         "content"},
        // A bad first key hides a bad second key.
        {"write_backup_file", R"({"path": null, "content": 5})",
         "invalid args `path` for command `write_backup_file`: invalid type: null, expected a string"},
        {"write_backup_file", R"({"path": "/tmp/x.json", "content": null})",
         "invalid args `content` for command `write_backup_file`: invalid type: null, expected a string"},
        // Keys are case-sensitive.
        {"write_backup_file", R"({"Path": "/tmp/x.json", "content": ""})",
         "invalid args `path` for command `write_backup_file`: command write_backup_file missing required key path"},
        {"read_backup_file", R"({"path": 7})",
         "invalid args `path` for command `read_backup_file`: invalid type: integer `7`, expected a string"},
        {"read_backup_file", R"({"path": true})",
         "invalid args `path` for command `read_backup_file`: invalid type: boolean `true`, expected a string"},
        {"read_backup_file", R"({"path": ["/a"]})",
         "invalid args `path` for command `read_backup_file`: invalid type: sequence, expected a string"},
        {"read_backup_file", R"({"path": {"p": "/a"}})",
         "invalid args `path` for command `read_backup_file`: invalid type: map, expected a string"},
        {"write_restore_point", R"({"path": "/tmp"})",
         "invalid args `content` for command `write_restore_point`: command write_restore_point missing required "
         "key content"},
        {"schedule_data_directory_change", R"({"path": 1.5})",
         "invalid args `path` for command `schedule_data_directory_change`: invalid type: floating point `1.5`, "
         "expected a string"},
        {"launch_application", R"({"executable_path": "/usr/bin/true"})",
         "invalid args `executablePath` for command `launch_application`: command launch_application missing "
         "required key executablePath"},
        {"launch_with_browser", R"({"executablePath": "/usr/bin/true"})",
         "invalid args `url` for command `launch_with_browser`: command launch_with_browser missing required key "
         "url"},
        {"export_diagnostic_log", R"({"path": "/tmp/log.txt", "frontendErrors": []})",
         "invalid args `frontendErrors` for command `export_diagnostic_log`: invalid type: sequence, expected a "
         "string"},
        {"set_reminder_attention", R"({"active": "true"})",
         "invalid args `active` for command `set_reminder_attention`: invalid type: string \"true\", expected a "
         "boolean"},
        {"set_reminder_attention", R"({"active": 1})",
         "invalid args `active` for command `set_reminder_attention`: invalid type: integer `1`, expected a boolean"},
        {"set_reminder_attention", R"({"active": null})",
         "invalid args `active` for command `set_reminder_attention`: invalid type: null, expected a boolean"},
        {"set_reminder_attention", R"({})",
         "invalid args `active` for command `set_reminder_attention`: command set_reminder_attention missing "
         "required key active"},
        // An argument that is not an object has no keys at all.
        {"set_reminder_attention", R"(true)",
         "invalid args `active` for command `set_reminder_attention`: command set_reminder_attention missing "
         "required key active"},
        {"save_report_export", R"({"path": "/tmp/r.png", "bytes": [1, 256]})",
         "invalid args `bytes` for command `save_report_export`: invalid value: integer `256`, expected u8"},
        {"save_report_export", R"({"path": "/tmp/r.png", "bytes": [1.5]})",
         "invalid args `bytes` for command `save_report_export`: invalid type: floating point `1.5`, expected u8"},
        {"save_report_export", R"({"path": "/tmp/r.png", "bytes": [0, -1]})",
         "invalid args `bytes` for command `save_report_export`: invalid value: integer `-1`, expected u8"},
        {"save_report_export", R"({"path": "/tmp/r.png", "bytes": [18446744073709551615]})",
         "invalid args `bytes` for command `save_report_export`: invalid value: integer `18446744073709551615`, "
         "expected u8"},
        {"save_report_export", R"({"path": "/tmp/r.png", "bytes": ["1"]})",
         "invalid args `bytes` for command `save_report_export`: invalid type: string \"1\", expected u8"},
        {"save_report_export", R"({"path": "/tmp/r.png", "bytes": "AAEC"})",
         "invalid args `bytes` for command `save_report_export`: invalid type: string \"AAEC\", expected a sequence"},
        {"save_report_export", R"({"bytes": [1, 256]})",
         "invalid args `path` for command `save_report_export`: command save_report_export missing required key "
         "path"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command + " " + c.args);
        // Every name here is registered, so an outcome always comes back. Only its error text is
        // under test.
        auto outcome = dispatch(c.command, Json::parse(c.args));
        ASSERT_TRUE(outcome.has_value());
        EXPECT_FALSE(outcome->ok);
        EXPECT_EQ(outcome->error, c.error);
    }
    // Nothing of a body ran: the reminder command never looked for its window.
    EXPECT_TRUE(app_.lookups.empty());
    EXPECT_TRUE(window_.calls.empty());
}

TEST_F(DispatchTest, DataDirectoryCommandsIgnoreTheirArguments) {
    // Objects, null, arrays, strings and numbers, including keys of the wrong type, must all get
    // past decoding.
    const char* argument_objects[] = {
        R"({})", R"(null)", R"([])", R"("text")", R"(42)", R"({"path": 5, "active": "yes"})",
    };
    for (const char* command : {"get_data_directory", "open_data_directory"}) {
        for (const char* args : argument_objects) {
            SCOPED_TRACE(std::string(command) + " " + args);
            auto outcome = dispatch(command, Json::parse(args));
            ASSERT_TRUE(outcome.has_value());
            // The body may fail on the missing folder, but only with a non-empty text of its own,
            // never a decoder text.
            if (!outcome->ok) {
                EXPECT_FALSE(outcome->error.empty());
                EXPECT_EQ(outcome->error.rfind("invalid args", 0), std::string::npos) << outcome->error;
            }
        }
    }
}

TEST_F(DispatchTest, ExtraKeysAreIgnored) {
    // "Active" differs by case and is ignored along with "x". Only "active": false is decoded,
    // which runs the lowering steps.
    auto outcome = dispatch("set_reminder_attention", Json::parse(R"({"Active": "no", "active": false, "x": [1]})"));
    ASSERT_TRUE(outcome.has_value());
    EXPECT_TRUE(outcome->ok) << outcome->error;
    EXPECT_EQ(window_.calls, (std::vector<std::string>{"attention(false)", "always_on_top(false)"}));

    // Valid arguments get past decoding; whatever the body says, it is not a decoder text. The
    // target's extension is one the body refuses, so nothing is written.
    outcome = dispatch("save_report_export", Json::parse(R"({"path": "/qh-missing-folder/report.txt",
                                                             "bytes": [0, 255], "format": "png", "extra": null})"));
    ASSERT_TRUE(outcome.has_value());
    if (!outcome->ok) {
        EXPECT_EQ(outcome->error.rfind("invalid args", 0), std::string::npos) << outcome->error;
    }
}

TEST_F(DispatchTest, ReminderAttentionWithoutMainWindow) {
    app_.windows.clear();
    // A window under another label is never used. The body asks once for "main" and fails.
    app_.windows["other"] = &window_;
    auto outcome = dispatch("set_reminder_attention", Json{{"active", true}});
    ASSERT_TRUE(outcome.has_value());
    EXPECT_FALSE(outcome->ok);
    EXPECT_EQ(outcome->error, "找不到主窗口");
    EXPECT_EQ(app_.lookups, (std::vector<std::string>{"main"}));
    EXPECT_TRUE(window_.calls.empty());

    // Where no shell runs at all.
    commands::CommandContext bare{data_, nullptr};
    outcome = commands::dispatch_command(commands::program_registry(), "set_reminder_attention", Json{{"active", false}}, bare);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_FALSE(outcome->ok);
    EXPECT_EQ(outcome->error, "找不到主窗口");
}

TEST_F(DispatchTest, ReminderAttentionWindowSteps) {
    // Raising runs these five steps in order. Lowering runs only the last two, with their
    // arguments flipped.
    const std::vector<std::string> raise = {"unminimize", "show", "set_focus", "attention(critical)",
                                            "always_on_top(true)"};
    const std::vector<std::string> lower = {"attention(false)", "always_on_top(false)"};
    struct Case {
        bool active;
        std::string failing;  // operation that fails with "boom", or none
        std::vector<std::string> calls;
        std::optional<std::string> error;
    };
    // Failures of unminimize, set_focus and attention are ignored, and the steps continue. A
    // failing show stops right after it with its own text. A failing always_on_top is reported
    // after every earlier step has run.
    const Case cases[] = {
        {true, "", raise, std::nullopt},
        {true, "unminimize", raise, std::nullopt},
        {true, "set_focus", raise, std::nullopt},
        {true, "attention", raise, std::nullopt},
        {true, "show", {"unminimize", "show"}, "无法显示提醒窗口：boom"},
        {true, "always_on_top", raise, "无法调整提醒窗口层级：boom"},
        {false, "", lower, std::nullopt},
        {false, "attention", lower, std::nullopt},
        {false, "always_on_top", lower, "无法调整提醒窗口层级：boom"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.active ? "active" : "inactive") + ", failing: " + c.failing);
        // A fresh fake per case keeps each case's calls and failures apart. It replaces the "main"
        // entry.
        FakeWindow window;
        if (!c.failing.empty()) window.failures[c.failing] = "boom";
        app_.windows["main"] = &window;
        auto outcome = dispatch("set_reminder_attention", Json{{"active", c.active}});
        ASSERT_TRUE(outcome.has_value());
        EXPECT_EQ(window.calls, c.calls);
        if (c.error) {
            EXPECT_FALSE(outcome->ok);
            EXPECT_EQ(outcome->error, *c.error);
        } else {
            EXPECT_TRUE(outcome->ok) << outcome->error;
            // Success carries a null value.
            EXPECT_TRUE(outcome->value.is_null());
        }
    }
}

}  // namespace
