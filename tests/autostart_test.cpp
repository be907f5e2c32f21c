// Start at log-on through the XDG autostart entry, checked with desktop-file-validate.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "services/autostart.h"
#include "test_files.h"

namespace qs = quillharbor::services;
using qs::Json;

namespace {

// The outcome is read as soon as invoke returns, so this only works when the service calls back
// before returning; otherwise the preset "no answer" failure comes back.
qs::Outcome call(qs::Service& service, const std::string& command) {
    qs::Outcome answer = qs::Outcome::failure("no answer");
    service.invoke(qs::Invocation{command, Json::object(), "main"},
                   [&](qs::Outcome outcome) { answer = std::move(outcome); });
    return answer;
}

using testfiles::exists;
using testfiles::read_text;
using testfiles::write_text;

unsigned mode_of(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

// Wraps text in single quotes and writes each inner ' as '\'' (close the quote, escaped quote,
// reopen), so "it's" becomes 'it'\''s'.
std::string shell_quote(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

struct Validation {
    int status = -1;
    std::string output;
};

// Runs desktop-file-validate with stderr merged into the output. The status stays -1 when popen
// fails; otherwise it is pclose's wait status, which is 0 only for a normal exit with code 0.
Validation validate(const std::string& path) {
    Validation result;
    FILE* pipe = ::popen(("desktop-file-validate " + shell_quote(path) + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return result;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) result.output += buffer;
    result.status = ::pclose(pipe);
    return result;
}

// Gives the value of the first line that starts with "Exec=", or an empty string when there is no
// such line.
std::string exec_line(const std::string& entry) {
    std::istringstream lines(entry);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("Exec=", 0) == 0) return line.substr(5);
    }
    return {};
}

class AutostartTest : public ::testing::Test {
protected:
    // HOME and XDG_CONFIG_HOME point into the temporary folder, so the service reads and writes
    // only there.
    void SetUp() override {
        root = testfiles::make_temp_folder("qh-autostart");
        ASSERT_FALSE(root.empty());
        env["HOME"] = root + "/home";
        env["XDG_CONFIG_HOME"] = root + "/config";
    }
    void TearDown() override { testfiles::remove_tree(root); }

    quillharbor::EnvLookup lookup() const {
        // The map is copied when lookup() is called, so changes to env reach only lookups and
        // services made after the change.
        return [vars = env](const char* name) -> std::optional<std::string> {
            auto it = vars.find(name);
            if (it == vars.end()) return std::nullopt;
            return it->second;
        };
    }

    // Each service gets the fixed argument "--minimized" and reports the given program path as its
    // own.
    std::shared_ptr<qs::Service> service(const std::string& program) const {
        return qs::make_autostart_service(lookup(), {"--minimized"},
                                          [program]() -> quillharbor::Result<std::string> { return program; });
    }

    std::string entry() const { return root + "/config/autostart/com.quillharbor.desktop.desktop"; }

    std::string root;
    std::map<std::string, std::string> env;
};

TEST_F(AutostartTest, EnableWritesAValidEntryAndDisableRemovesIt) {
    auto autostart = service("/opt/quillharbor/quillharbor");
    EXPECT_EQ(call(*autostart, "is_enabled").value, Json(false));
    ASSERT_TRUE(call(*autostart, "enable").ok);

    // The whole file is compared byte for byte, keys and their order included.
    EXPECT_EQ(read_text(entry()),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=栖羽台\n"
              "Comment=本地优先的个人桌面效率工作台\n"
              "Exec=/opt/quillharbor/quillharbor --minimized\n"
              "Icon=com.quillharbor.desktop\n"
              "Terminal=false\n"
              "X-GNOME-Autostart-enabled=true\n");
    // Enable creates the entry as 0600 and both folders it creates as 0700.
    EXPECT_EQ(mode_of(entry()), 0600u);
    EXPECT_EQ(mode_of(root + "/config"), 0700u);
    EXPECT_EQ(mode_of(root + "/config/autostart"), 0700u);
    const auto checked = validate(entry());
    EXPECT_EQ(checked.status, 0) << checked.output;
    EXPECT_EQ(checked.output.find("error"), std::string::npos) << checked.output;
    EXPECT_EQ(call(*autostart, "is_enabled").value, Json(true));

    // Another copy of the program at another place is not this one's registration.
    EXPECT_EQ(call(*service("/usr/bin/quillharbor"), "is_enabled").value, Json(false));

    ASSERT_TRUE(call(*autostart, "disable").ok);
    EXPECT_FALSE(exists(entry()));
    EXPECT_EQ(call(*autostart, "is_enabled").value, Json(false));
    EXPECT_TRUE(call(*autostart, "disable").ok);  // nothing to remove is no failure
}

TEST_F(AutostartTest, ProgramPathsAreQuotedForTheExecKey) {
    struct Case {
        std::string program;
        std::string exec;  // as the file holds it
    };
    const std::vector<Case> cases = {
        {"/opt/Quill Harbor/quillharbor", R"("/opt/Quill Harbor/quillharbor" --minimized)"},
        {"/home/u/$HOME apps/quillharbor", R"("/home/u/\\$HOME apps/quillharbor" --minimized)"},
        {"/home/u/a$b/quillharbor", R"("/home/u/a\\$b/quillharbor" --minimized)"},
        {"/home/u/100%/quillharbor", R"(/home/u/100%%/quillharbor --minimized)"},
        {"/home/u/100% sure/quillharbor", R"("/home/u/100%% sure/quillharbor" --minimized)"},
        {"/home/u/say \"hi\"/quillharbor", R"("/home/u/say \\"hi\\"/quillharbor" --minimized)"},
        {"/home/u/back\\slash/quillharbor", R"("/home/u/back\\\\slash/quillharbor" --minimized)"},
        {"/home/u/tick`s/quillharbor", R"("/home/u/tick\\`s/quillharbor" --minimized)"},
        {"/home/u/it's/quillharbor", R"("/home/u/it's/quillharbor" --minimized)"},
        {"/home/u/栖羽台/quillharbor", R"(/home/u/栖羽台/quillharbor --minimized)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        auto autostart = service(c.program);
        ASSERT_TRUE(call(*autostart, "enable").ok);
        EXPECT_EQ(exec_line(read_text(entry())), c.exec);
        const auto checked = validate(entry());
        EXPECT_EQ(checked.status, 0) << checked.output;
        EXPECT_EQ(checked.output.find("error"), std::string::npos) << checked.output;
        // Read back through the key file's own unescaping, the Exec names the same program.
        EXPECT_EQ(call(*autostart, "is_enabled").value, Json(true));
        ASSERT_TRUE(call(*autostart, "disable").ok);
    }
}

// A relative, empty or unset XDG_CONFIG_HOME is not used; the entry then goes under HOME/.config,
// and disable removes it from there.
TEST_F(AutostartTest, UnusableConfigHomeFallsBackToHomeConfig) {
    const std::vector<std::optional<std::string>> values = {"relative/config", "", std::nullopt};
    for (const auto& value : values) {
        SCOPED_TRACE(value.value_or("(unset)"));
        if (value) {
            env["XDG_CONFIG_HOME"] = *value;
        } else {
            env.erase("XDG_CONFIG_HOME");
        }
        const std::string expected = root + "/home/.config/autostart/com.quillharbor.desktop.desktop";
        EXPECT_EQ(qs::autostart_entry_path(lookup()), expected);
        auto autostart = service("/opt/quillharbor/quillharbor");
        ASSERT_TRUE(call(*autostart, "enable").ok);
        EXPECT_TRUE(exists(expected));
        EXPECT_FALSE(exists(root + "/relative"));
        EXPECT_EQ(call(*autostart, "is_enabled").value, Json(true));
        ASSERT_TRUE(call(*autostart, "disable").ok);
        EXPECT_FALSE(exists(expected));
    }

    // With neither variable set there is no entry path at all: enable fails with its own message
    // prefix, while is_enabled answers false instead of failing.
    env.clear();
    EXPECT_EQ(qs::autostart_entry_path(lookup()), "");
    auto homeless = service("/opt/quillharbor/quillharbor");
    auto refused = call(*homeless, "enable");
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.error.rfind("无法登记开机启动：", 0), 0u) << refused.error;
    EXPECT_EQ(call(*homeless, "is_enabled").value, Json(false));
}

// Every entry that is hidden, switched off, names another program or a longer name, has no Exec,
// has an unclosed quote or is not a key file reads as not enabled; a quoted Exec with Hidden=false
// reads as enabled.
TEST_F(AutostartTest, EntriesThatDoNotStartThisProgramAreNotEnabled) {
    const std::string program = "/opt/quillharbor/quillharbor";
    const std::string head = "[Desktop Entry]\nType=Application\nName=栖羽台\n";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"hidden", head + "Exec=/opt/quillharbor/quillharbor --minimized\nHidden=true\n"},
        {"switched off", head + "Exec=/opt/quillharbor/quillharbor --minimized\nX-GNOME-Autostart-enabled=false\n"},
        {"other program", head + "Exec=/opt/other/quillharbor --minimized\n"},
        {"longer name", head + "Exec=/opt/quillharbor/quillharbor2 --minimized\n"},
        {"no exec", head},
        {"unclosed quote", head + "Exec=\"/opt/quillharbor/quillharbor --minimized\n"},
        {"not a key file", "\x01\x02 garbage"},
    };
    // The folder is made by hand here because enable is never called in this test.
    ASSERT_EQ(std::system(("mkdir -p " + shell_quote(root + "/config/autostart")).c_str()), 0);
    auto autostart = service(program);
    for (const auto& [what, text] : cases) {
        SCOPED_TRACE(what);
        write_text(entry(), text);
        EXPECT_EQ(call(*autostart, "is_enabled").value, Json(false));
    }
    write_text(entry(), head + "Exec=\"/opt/quillharbor/quillharbor\" --minimized\nHidden=false\n");
    EXPECT_EQ(call(*autostart, "is_enabled").value, Json(true));
}

// current_program_path gives an absolute path that names the running test binary.
TEST(AutostartProgram, IsThisProcessFile) {
    auto program = qs::current_program_path();
    ASSERT_TRUE(program) << program.error();
    EXPECT_EQ(program->front(), '/');
    EXPECT_NE(program->find("autostart_test"), std::string::npos) << *program;
}

}  // namespace
