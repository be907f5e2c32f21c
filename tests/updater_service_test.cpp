// The updater service's commands as the bridge calls them, without a release server: what
// it answers before any transfer, and that hostile arguments are refused.
#include <gtest/gtest.h>
#include <sodium.h>

#include <chrono>
#include <future>
#include <memory>
#include <regex>
#include <string>

#include "ports/shell.h"
#include "services/updater/updater_service.h"

namespace up = quillharbor::services::updater;
namespace qs = quillharbor::services;

namespace {

// One object plays both host roles and is passed twice to make_updater_service; it records emitted
// messages and the restart program, while restart and exit do nothing so no test ends the test
// process.
class FakeShell : public quillharbor::ports::Channels, public quillharbor::ports::Lifecycle {
public:
    void emit(std::uint32_t, qs::Json message) override { emitted.push_back(std::move(message)); }
    std::string shell_version() const override { return "test"; }
    void restart() override {}
    void exit(int) override {}
    void set_restart_program(std::string path) override { restart_program = std::move(path); }

    std::vector<qs::Json> emitted;
    std::string restart_program;
};

std::string base64(const std::string& bytes) {
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    // sodium_base64_encoded_len counts a terminating NUL, so the string is cut by one: "hello"
    // gives 8 characters plus 1, resized to 8.
    out.resize(out.size() - 1);
    return out;
}

// A key of the right form; no signature will ever match it, which these tests never reach.
std::string some_public_key() {
    // The key bytes are encoded once inside the two-line text and the whole text is encoded again,
    // matching the configured form that the signature tests build from a .pub file.
    std::string key = "Ed" + std::string(40, '\x01');
    return base64("untrusted comment: minisign public key 0101010101010101\n" + base64(key) + "\n");
}

// The answer, which may come from another thread.
qs::Outcome call(qs::Service& service, const std::string& command, qs::Json args) {
    // The promise is shared with the callback so that an answer arriving after the 10-second wait
    // still has a live promise to set.
    auto answer = std::make_shared<std::promise<qs::Outcome>>();
    auto future = answer->get_future();
    service.invoke(qs::Invocation{command, std::move(args), "main"},
                   [answer](qs::Outcome outcome) { answer->set_value(std::move(outcome)); });
    // A service that never answers turns into a failed outcome instead of a hung test.
    if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        return qs::Outcome::failure("no answer");
    }
    return future.get();
}

// Words that would make the page show a network problem; a configuration error must match none of
// them but match kConfiguration, both case-insensitive.
const std::regex kNetwork("timed?\\s*out|network|dns|connect|request|fetch", std::regex::icase);
const std::regex kConfiguration("endpoint|configuration|url", std::regex::icase);

// Each case is broken before any transfer could start, so the check must fail on the
// configuration; had it tried the loopback endpoint, the error would read as a network one.
TEST(UpdaterService, AnUnusableBuildConfigurationReadsAsConfiguration) {
    const struct {
        const char* label;
        std::string endpoint;
        std::string key;
    } cases[] = {
        {"no public key", "https://127.0.0.1:9/latest.json", ""},
        {"a key that is not one", "https://127.0.0.1:9/latest.json", base64("hello")},
        {"no endpoint", "", some_public_key()},
        {"an http endpoint", "http://127.0.0.1:9/latest.json", some_public_key()},
    };
    for (const auto& c : cases) {
        FakeShell host;
        up::UpdaterSettings settings;
        settings.endpoint = c.endpoint;
        settings.public_key = c.key;
        settings.running_version = "0.1.3";
        // A fresh host and service per case, so no state carries between cases.
        auto service = up::make_updater_service(host, host, settings);
        auto answer = call(*service, "check", {{"timeout", 10000}});
        ASSERT_FALSE(answer.ok) << c.label;
        EXPECT_FALSE(std::regex_search(answer.error, kNetwork)) << c.label << ": " << answer.error;
        EXPECT_TRUE(std::regex_search(answer.error, kConfiguration)) << c.label << ": " << answer.error;
    }
}

TEST(UpdaterService, RefusesAnUnknownOrHostileOfferHandle) {
    FakeShell host;
    up::UpdaterSettings settings;
    settings.public_key = some_public_key();
    settings.running_version = "0.1.3";
    // No offer was ever made by a check, so every handle below is unknown.
    auto service = up::make_updater_service(host, host, settings, [] { return quillharbor::Result<std::string>("/x"); });
    const struct {
        qs::Json args;
        // Malformed arguments are refused as invalid args naming the field; well-formed but
        // unknown handles, negative ones and a channel object included, get the stale-offer text.
        const char* error;
    } cases[] = {
        {qs::Json::object(), "invalid args `rid` for command `download_and_install`"},
        {{{"rid", "1"}}, "invalid args `rid` for command `download_and_install`"},
        {{{"rid", 1e300}}, "invalid args `rid` for command `download_and_install`"},
        {{{"rid", 1}, {"channel", "x"}}, "invalid args `channel` for command `download_and_install`"},
        {{{"rid", 1}}, "this update offer is no longer valid; look for updates again"},
        {{{"rid", -1}}, "this update offer is no longer valid; look for updates again"},
        {{{"rid", 1}, {"channel", {{"__channel__", "x"}}}}, "this update offer is no longer valid; look for updates again"},
    };
    for (const auto& c : cases) {
        auto answer = call(*service, "download_and_install", c.args);
        EXPECT_FALSE(answer.ok) << c.args.dump();
        // rfind(…, 0) == 0 tests that the error starts with the expected text, allowing more after
        // it.
        EXPECT_EQ(answer.error.rfind(c.error, 0), 0u) << c.args.dump() << ": " << answer.error;
    }
    // Refused calls leave the host untouched: nothing emitted, no restart program set, and no
    // command named install is offered.
    EXPECT_TRUE(host.emitted.empty());
    EXPECT_TRUE(host.restart_program.empty());
    EXPECT_FALSE(service->implements("install"));
}

}  // namespace
