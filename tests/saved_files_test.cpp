// Files the user chooses to save (a backup, a report, a diagnostic log), through each
// command: a link at the chosen path stays a link and its target gets the new bytes, an
// existing file keeps its mode, a new file gets the command's mode, and no sibling is left.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "commands/all_commands.h"
#include "commands/diagnostic_log.h"
#include "data_directory.h"
#include "test_files.h"

using namespace quillharbor;
using services::Json;

namespace {

// One command under test, so the same cases run over all three: the extension its path needs, the
// mode a newly created file should end with, a callable that saves to a given path, and the start
// of its output.
struct SavingCommand {
    const char* label;
    const char* extension;
    mode_t new_mode;  // before the umask of 022 the test sets
    std::function<services::Outcome(const std::string& path)> save;
    // What the command writes begins with this.
    std::string written;
};

// Dispatches through the program registry as the page would; the data-directory state names
// folders the test never creates.
services::Outcome dispatch(const std::string& name, const Json& args) {
    DataDirectoryState state{"/qh-missing/current", "/qh-missing/default"};
    commands::CommandContext context{state, nullptr};
    auto outcome = commands::dispatch_command(commands::program_registry(), name, args, context);
    EXPECT_TRUE(outcome.has_value()) << name;
    return outcome.value_or(services::Outcome::failure("<not an own command>"));
}

// The diagnostic log is exported by a direct call, with a fixed clock and a log source that
// returns the logs folder's path string as its text. The backup and the report go through
// dispatch.
std::vector<SavingCommand> saving_commands(const std::string& logs) {
    commands::DiagnosticLogSources sources{
        "0.1.3", [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1700000000)); },
        [logs]() -> Result<std::string> { return logs; }};
    // New-file modes: 0600 for the backup and the diagnostic log, 0644 for the report.
    return {
        {"backup", ".qhbbackup", 0600,
         [](const std::string& path) { return dispatch("write_backup_file", {{"path", path}, {"content", "new backup"}}); },
         "new backup"},
        {"report", ".png", 0644,
         [](const std::string& path) {
             // The three byte values are the letters of "new", which is what written expects.
             return dispatch("save_report_export", {{"path", path}, {"bytes", Json::array({'n', 'e', 'w'})}});
         },
         "new"},
        {"diagnostic log", ".txt", 0600,
         [sources](const std::string& path) { return commands::export_diagnostic_log(path, "[]", sources); },
         "栖羽台诊断日志\n"},
    };
}

// A temporary folder holds chosen (where the saved path lives), elsewhere (where links point) and
// logs. SetUp creates all three and fixes the umask for each test.
class SavedFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // An empty root_ means the temporary folder could not be made, and every path below would
        // be wrong.
        ASSERT_FALSE(root_.empty());
        ASSERT_EQ(::mkdir(chosen_.c_str(), 0700), 0);
        ASSERT_EQ(::mkdir(elsewhere_.c_str(), 0700), 0);
        ASSERT_EQ(::mkdir(logs_.c_str(), 0700), 0);
        // New shared files come out as 0644 whatever the test runner's own umask is.
        umask_ = ::umask(022);
    }
    void TearDown() override { ::umask(umask_); }

    // stat follows links, so for a link this gives the final target's bits. The 07777 mask keeps
    // the setuid, setgid and sticky bits so they would show in a mismatch. A failed stat gives 0,
    // which no expected mode equals.
    static mode_t mode_of(const std::string& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
    }
    // lstat does not follow the link, so this is true only for the link itself.
    static bool is_link(const std::string& path) {
        struct stat st {};
        return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    }
    // The raw text stored in the link, unresolved; it is empty when the path is not a link.
    // Comparing it before and after a save shows the link itself was not replaced.
    static std::string link_text(const std::string& path) {
        char buffer[4096];
        const ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer);
        return n < 0 ? std::string() : std::string(buffer, static_cast<std::size_t>(n));
    }
    static void put(const std::string& path, const std::string& text, mode_t mode) {
        testfiles::write_text(path, text);
        ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
    }

    testfiles::TempFolder folder_{"qh-saved"};
    // Members initialise in declaration order, so folder_ exists before root_ and the three paths
    // are taken from it.
    std::string root_ = folder_.path();
    std::string chosen_ = folder_.file("chosen");        // where the user saves
    std::string elsewhere_ = folder_.file("elsewhere");  // where links lead
    std::string logs_ = folder_.file("logs");
    mode_t umask_ = 0;
};

TEST_F(SavedFiles, EachCommandWritesALinksTargetAndKeepsAnExistingMode) {
    enum class Before { nothing, file_0644, link, link_chain, dangling_link };
    struct Case {
        const char* label;
        Before before;
    } cases[] = {
        {"a new file", Before::nothing},           {"an existing file of mode 0644", Before::file_0644},
        {"a link", Before::link},                  {"a chain of two links, one relative", Before::link_chain},
        {"a link to a missing file", Before::dangling_link},
    };
    for (const auto& command : saving_commands(logs_)) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(command.label) + ": " + c.label);
            // Both folders are cleared and made again for each command and case, so no earlier
            // case's files or links remain.
            testfiles::remove_tree(chosen_);
            testfiles::remove_tree(elsewhere_);
            ASSERT_EQ(::mkdir(chosen_.c_str(), 0700), 0);
            ASSERT_EQ(::mkdir(elsewhere_.c_str(), 0700), 0);

            const std::string name = std::string("saved") + command.extension;
            const std::string path = chosen_ + "/" + name;
            const std::string target = elsewhere_ + "/target" + command.extension;
            std::string written_at = path;
            std::set<std::string> in_chosen{name}, in_elsewhere;
            // Starts at the command's new-file mode. Only cases with an existing file, directly or
            // behind links, override it, since that file keeps its mode. A dangling link makes a
            // new target, so it gets the new mode.
            mode_t expected_mode = command.new_mode;
            switch (c.before) {
                case Before::nothing: break;
                case Before::file_0644:
                    put(path, "an older and longer file", 0644);
                    expected_mode = 0644;
                    break;
                case Before::link:
                    put(target, "an older and longer file", 0640);
                    ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
                    written_at = target;
                    in_elsewhere = {"target" + std::string(command.extension)};
                    expected_mode = 0640;
                    break;
                case Before::link_chain:
                    put(target, "an older and longer file", 0604);
                    ASSERT_EQ(::symlink(target.c_str(), (chosen_ + "/middle").c_str()), 0);
                    // The relative text "middle" is resolved against the link's own folder,
                    // chosen_, and leads on to the absolute link.
                    ASSERT_EQ(::symlink("middle", path.c_str()), 0);
                    written_at = target;
                    in_chosen.insert("middle");
                    in_elsewhere = {"target" + std::string(command.extension)};
                    expected_mode = 0604;
                    break;
                // No target exists yet, so the save must create it in elsewhere through the link,
                // and it is listed there afterwards.
                case Before::dangling_link:
                    ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
                    written_at = target;
                    in_elsewhere = {"target" + std::string(command.extension)};
                    break;
            }
            // Empty for the cases without a link; it is compared only when a link was followed.
            const std::string link_before = link_text(path);

            const auto outcome = command.save(path);
            ASSERT_TRUE(outcome.ok) << outcome.error;

            // starts_with, because the diagnostic log writes more after its heading; the missing
            // "older" shows the longer old content was fully replaced rather than partly
            // overwritten.
            EXPECT_TRUE(testfiles::read_text(written_at).starts_with(command.written));
            EXPECT_EQ(testfiles::read_text(written_at).find("older"), std::string::npos);
            EXPECT_EQ(mode_of(written_at), expected_mode);
            if (written_at != path) {
                EXPECT_TRUE(is_link(path));
                EXPECT_EQ(link_text(path), link_before);
            }
            // Both listings must match exactly, so no temporary file stays beside the link or the
            // target.
            EXPECT_EQ(testfiles::listing(chosen_), in_chosen);
            EXPECT_EQ(testfiles::listing(elsewhere_), in_elsewhere);
        }
    }
}

// A link into a missing folder gives errno 2, and a link to itself gives errno 40. Each command
// reports its own prefix followed by that text, and the link and both folders stay as they were.
TEST_F(SavedFiles, ALinkThatLeadsNowhereUsableFailsAndChangesNothing) {
    struct Case {
        const char* label;
        std::string link_to;
        std::string error;
    } cases[] = {
        {"a missing folder", elsewhere_ + "/missing/target", "No such file or directory (os error 2)"},
        {"itself", "saved", "Too many levels of symbolic links (os error 40)"},
    };
    // Same order as saving_commands returns the commands, so index i pairs each command with its
    // prefix.
    const std::string prefixes[] = {"无法写入备份文件：", "无法保存报告：", "无法保存诊断日志："};
    const auto commands = saving_commands(logs_);
    for (std::size_t i = 0; i < commands.size(); ++i) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(commands[i].label) + ": " + c.label);
            testfiles::remove_tree(chosen_);
            ASSERT_EQ(::mkdir(chosen_.c_str(), 0700), 0);
            const std::string path = chosen_ + "/saved" + commands[i].extension;
            // "saved" marks a link to its own path, which can only be built here because it
            // depends on each command's extension.
            const std::string link_to = c.link_to == "saved" ? path : c.link_to;
            ASSERT_EQ(::symlink(link_to.c_str(), path.c_str()), 0);
            EXPECT_EQ(commands[i].save(path).error, prefixes[i] + c.error);
            EXPECT_EQ(link_text(path), link_to);
            // Only the link itself remains in the chosen folder.
            EXPECT_EQ(testfiles::listing(chosen_).size(), 1u);
            EXPECT_EQ(testfiles::listing(elsewhere_), std::set<std::string>{});
        }
    }
}

}  // namespace
