// The clipboard service over a port: argument checks and answers; the desktop side is
// exercised end to end.
#include <gtest/gtest.h>

#include "services/clipboard.h"

namespace qs = quillharbor::services;
using qs::Json;

namespace {

// Keeps the last written text in memory and answers read_text at once, so a command's outcome
// exists before invoke returns; clears counts only clear(), not clear_if_owned().
struct FakePort : qs::ClipboardPort {
    std::optional<std::string> text;
    int clears = 0;
    void write_secret_text(const std::string& value) override { text = value; }
    void read_text(std::function<void(std::optional<std::string>)> done) override { done(text); }
    void clear() override {
        text.reset();
        ++clears;
    }
    void clear_if_owned() override { text.reset(); }
};

// The result is captured only if invoke calls its callback before returning; otherwise the
// default-constructed Outcome comes back.
qs::Outcome call(qs::Service& service, const std::string& command, Json args = Json::object()) {
    qs::Outcome out;
    service.invoke({command, args, "main"}, [&](qs::Outcome outcome) { out = std::move(outcome); });
    return out;
}

}  // namespace

TEST(ClipboardService, WritesReadsAndClearsOnTheMainThread) {
    auto port = std::make_shared<FakePort>();
    auto service = qs::make_clipboard_service(port);
    // The clipboard commands must be routed to the main thread.
    EXPECT_EQ(service->affinity("write_text"), qs::Affinity::main);
    EXPECT_TRUE(call(*service, "read_text").value.is_null());
    ASSERT_TRUE(call(*service, "write_text", {{"label", "栖羽台密码"}, {"text", "s3cret"}}).ok);
    EXPECT_EQ(call(*service, "read_text").value, "s3cret");
    ASSERT_TRUE(call(*service, "clear").ok);
    EXPECT_EQ(port->clears, 1);
    EXPECT_TRUE(call(*service, "read_text").value.is_null());
    // A missing text, a number and a null each have to be refused; rfind(prefix, 0) == 0 checks
    // that the error begins with the message, whatever follows it.
    for (const Json& bad : {Json::object(), Json{{"text", 5}}, Json{{"text", nullptr}}}) {
        EXPECT_EQ(call(*service, "write_text", bad).error.rfind("invalid args `text` for command `write_text`", 0), 0u)
            << bad.dump();
    }
    // Commands the service does not know are reported as not implemented rather than failed.
    EXPECT_FALSE(service->implements("write_html"));
}
