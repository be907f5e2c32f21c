// The scripts the shell puts into the page are the files of ui/injected/, byte for byte.
#include <string>

#include <gtest/gtest.h>

#include "shell/injected_scripts.h"
#include "test_files.h"

using namespace quillharbor;

namespace {

TEST(InjectedScripts, AreTheFilesByteForByte) {
    const struct {
        const char* file;
        std::string_view text;
    } cases[] = {
        {"bridge.js", shell::injected::bridge()},
        {"dialogs.js", shell::injected::dialogs()},
        {"notification.js", shell::injected::notification()},
    };
    for (const auto& c : cases) {
        const std::string expected = testfiles::read_text(std::string(QH_SOURCE_DIR) + "/ui/injected/" + c.file);
        ASSERT_FALSE(expected.empty()) << c.file;
        EXPECT_EQ(c.text, expected) << c.file;
    }
}

}  // namespace
