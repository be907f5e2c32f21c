// The permission list, the security policy text and the opener's URL scope of the packaged
// configuration.
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "config/app_config.h"
#include "services/opener.h"

using namespace quillharbor;
using namespace std::string_literals;

namespace {

// Splits at every occurrence of separator and keeps empty pieces, so split("a; b", "; ") gives
// {"a", "b"} and split("", "; ") gives {""}.
std::vector<std::string> split(const std::string& text, const std::string& separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t at = text.find(separator, start);
        // When at is npos, the length npos - start runs past the end and substr clamps it, so the
        // last piece takes the rest of the text.
        parts.push_back(text.substr(start, at - start));
        // The piece is pushed before the check, so k separators always give k + 1 parts.
        if (at == std::string::npos) return parts;
        start = at + separator.size();
    }
}

TEST(PermissionList, GrantsEachCommandOnceToMainOnly) {
    // Which grants must be implemented, and that nothing implemented goes ungranted, the
    // registry's tests hold against the registry.
    const auto& list = config::permission_list();
    // Holds every (service, command) pair; emplace answers false for a pair already present, which
    // catches a command repeated within one entry or across entries of the same service.
    std::set<std::pair<std::string, std::string>> granted;
    for (const auto& entry : list) {
        SCOPED_TRACE(std::string(entry.service));
        // Each entry must grant its commands to the "main" window and to no other.
        EXPECT_EQ(entry.windows, (std::vector<std::string_view>{"main"}));
        EXPECT_FALSE(entry.commands.empty());
        // The log service must not appear in the list at all; the table below also denies each of
        // its commands.
        EXPECT_NE(entry.service, "log");
        for (auto command : entry.commands) {
            EXPECT_TRUE(granted.emplace(entry.service, command).second)
                << entry.service << "|" << command << " is listed twice";
        }
    }

    // The application is built from this same list.
    const auto context = config::generated_context(config::packed_page());
    // Only the pairs are compared, not the windows or the grouping into entries, so the generated
    // context must grant exactly the same commands, neither more nor fewer.
    std::set<std::pair<std::string, std::string>> in_context;
    for (const auto& entry : context.permissions) {
        for (auto command : entry.commands) in_context.emplace(entry.service, command);
    }
    EXPECT_EQ(in_context, granted);
}

TEST(PermissionList, PermittedTable) {
    struct Case {
        std::string service;
        std::string command;
        std::string window;
        bool allowed;
    };
    // Matching is exact and case-sensitive on service, command and window; an empty service,
    // command or window is denied, and so is an unlisted command of a granted service such as
    // "drop", "exit" or "open_path".
    const Case cases[] = {
        {"sql", "load", "main", true},
        {"sql", "execute", "main", true},
        {"sql", "select", "main", true},
        {"sql", "load", "other", false},
        {"sql", "load", "", false},
        {"sql", "load", "Main", false},
        {"SQL", "load", "main", false},
        {"sql", "Load", "main", false},
        {"sql", "drop", "main", false},
        {"process", "restart", "main", true},
        {"process", "exit", "main", false},
        {"log", "log", "main", false},
        {"log", "attach_logger", "main", false},
        {"log", "write", "main", false},
        {"opener", "open_url", "main", true},
        {"opener", "open_path", "main", false},
        {"vault", "destroy", "main", true},
        {"vault", "remove_store_record", "main", true},
        {"dialog", "confirm", "main", true},
        {"store", "get", "main", true},
        {"clipboard", "read_text", "main", true},
        {"autostart", "enable", "main", true},
        {"updater", "download_and_install", "main", true},
        {"app", "version", "main", true},
        {"notification", "is_permission_granted", "main", true},
        {"path", "join", "main", true},
        {"", "load", "main", false},
        {"sql", "", "main", false},
    };
    const auto& list = config::permission_list();
    for (const auto& c : cases) {
        EXPECT_EQ(config::permitted(list, c.service, c.command, c.window), c.allowed)
            << c.service << "|" << c.command << " from \"" << c.window << '"';
    }
}

TEST(SecurityPolicy, FiveDirectivesInOrderWithoutScriptSrc) {
    const std::string policy = config::security_policy();
    const std::string ipc(config::kIpcOrigin);
    const std::string asset(config::kAssetOrigin);
    const std::vector<std::string> expected = {
        "default-src 'self' customprotocol: asset:",
        "connect-src ipc: " + ipc,
        "img-src 'self' asset: " + asset + " https: blob: data:",
        "style-src 'self' 'unsafe-inline'",
        "font-src 'self' data:",
    };
    // The policy must split on "; " into exactly these five directives in this order, with no
    // empty piece from a leading, trailing or doubled separator.
    EXPECT_EQ(split(policy, "; "), expected);
    // Without a script-src directive, scripts fall back to default-src, which is where script
    // hashes are placed.
    EXPECT_EQ(policy.find("script-src"), std::string::npos);
    // Every token must be set apart by exactly one space.
    EXPECT_EQ(policy.find("  "), std::string::npos);
    // The context carries the same text, with the packed page's global hashes (if any).
    const auto page = config::packed_page();
    // The packed page's hashes are passed on, so the context's policy matches the one built from
    // them even when there are none.
    EXPECT_EQ(config::generated_context(page).security_policy, config::security_policy(page.global_script_hashes));
}

TEST(SecurityPolicy, ScriptHashesGoToDefaultSrc) {
    const std::string_view hashes[] = {"'sha256-first'", "'sha256-second'"};
    const auto parts = split(config::security_policy(hashes), "; ");
    // Adding hashes must not add a directive; the count stays five.
    ASSERT_EQ(parts.size(), 5u);
    // Hashes are appended in the order given, each after a single space.
    EXPECT_EQ(parts[0], "default-src 'self' customprotocol: asset: 'sha256-first' 'sha256-second'");
    // Everything else is untouched.
    auto plain = split(config::security_policy(), "; ");
    // Index 0 is skipped because it is the default-src that the hashes changed.
    for (size_t i = 1; i < parts.size(); ++i) EXPECT_EQ(parts[i], plain[i]);
}

TEST(OpenerScope, Table) {
    // The scope comes from the generated context, so these cases test the packaged configuration
    // itself.
    const auto scope = config::generated_context(config::packed_page()).opener_scope;
    struct Case {
        std::string url;
        bool allowed;
    };
    // Only http, https, mailto and tel are accepted, and the web schemes only with "//"; a leading
    // space, another scheme or a NUL anywhere refuses the URL, even when the text after the NUL
    // would be allowed.
    const Case cases[] = {
        {"https://example.com/path?q=1", true},
        {"http://localhost:8080/", true},
        {"mailto:someone@example.com", true},
        {"tel:+49301234567", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"https:example.com", false},
        {"https:/example.com", false},
        {"https", false},
        {"", false},
        {"ftp://example.com/", false},
        {" https://example.com", false},
        {"data:text/html,<b>x</b>", false},
        {"https://example.com/\0file:///etc/passwd"s, false},
        {"\0https://example.com"s, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(services::url_in_scope(scope, c.url), c.allowed) << '"' << c.url << '"';
    }
}

}  // namespace
