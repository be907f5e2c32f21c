// The age layer against the real age tool, both ways. The tool reads passphrases only from a
// terminal, so it runs under `script`, which gives it a pseudo-terminal fed from our pipe.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>

#include "test_files.h"
#include "vault/age.h"

namespace age = quillharbor::vault::age;

namespace {

const std::string kPassphrase = "interop passphrase 互通";

std::span<const std::uint8_t> bytes(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

bool tools_present() { return ::access("/usr/bin/age", X_OK) == 0 && ::access("/usr/bin/script", X_OK) == 0; }

std::string temp_folder() {
    char name[] = "/tmp/qh-age-XXXXXX";
    return ::mkdtemp(name);
}

// Runs the age command line under a terminal, typing `lines` (each after a pause long enough
// for the prompt to appear).
int run_age_with_terminal(const std::string& arguments, int lines) {
    std::string typing = "(";
    for (int i = 0; i < lines; ++i) typing += "sleep 0.5; printf '%s\\n' '" + kPassphrase + "'; ";
    typing += "sleep 5) | script -qec \"age " + arguments + "\" /dev/null >/dev/null 2>&1";
    return std::system(typing.c_str());
}

}  // namespace

TEST(AgeInterop, TheToolDecryptsOurFiles) {
    if (!tools_present()) GTEST_SKIP() << "age or script not installed";
    const std::string folder = temp_folder();
    std::string plain = "line one\n";
    for (int i = 0; i < 9000; ++i) plain += "filler " + std::to_string(i) + "\n";  // > one 64 KiB chunk
    testfiles::write_text(folder + "/ours.age", age::encrypt(bytes(kPassphrase), bytes(plain), 16));
    run_age_with_terminal("-d -o " + folder + "/out " + folder + "/ours.age", 1);
    EXPECT_EQ(testfiles::read_text(folder + "/out"), plain);
}

TEST(AgeInterop, WeDecryptTheToolsFiles) {
    if (!tools_present()) GTEST_SKIP() << "age or script not installed";
    const std::string folder = temp_folder();
    const std::string plain = "written by the age tool\n";
    testfiles::write_text(folder + "/plain", plain);
    run_age_with_terminal("-p -o " + folder + "/theirs.age " + folder + "/plain", 2);
    const std::string file = testfiles::read_text(folder + "/theirs.age");
    ASSERT_FALSE(file.empty()) << "the age tool wrote nothing";
    auto opened = age::decrypt(file, bytes(kPassphrase));
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(opened->view(), plain);
    EXPECT_FALSE(age::decrypt(file, bytes(kPassphrase + "x")));
}

TEST(AgeInterop, EmptyPlaintextRoundTrips) {
    const std::string file = age::encrypt(bytes(kPassphrase), {}, 10);
    auto opened = age::decrypt(file, bytes(kPassphrase));
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_TRUE(opened->empty());
}
