// The failure texts of the update transfers, which the page sorts by their words: network
// problems must read as such, unusable endpoints as configuration, and the transfer
// library's name (which holds "url") must never reach the text.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <string>

#include "services/updater/transfer.h"

namespace up = quillharbor::services::updater;
using namespace std::chrono_literals;

namespace {

const std::regex kNetwork("timed?\\s*out|network|dns|connect|request|fetch", std::regex::icase);
const std::regex kConfiguration("endpoint|configuration|url", std::regex::icase);

// A loopback port that nobody listens on: bound, never listened, closed at the end.
int unused_port(int& holder) {
    holder = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

TEST(UpdateTransfer, FailureTextsSortAsThePageExpects) {
    int holder = -1;
    const std::string refused = "https://127.0.0.1:" + std::to_string(unused_port(holder)) + "/latest.json";
    const struct {
        const char* label;
        std::string url;
        bool network;
    } cases[] = {
        {"no endpoint", "", false},
        {"plain http", "http://127.0.0.1/latest.json", false},
        {"another scheme", "file:///etc/passwd", false},
        {"nobody listening", refused, true},
        {"a name that does not resolve", "https://release.quillharbor.invalid/latest.json", true},
    };
    for (const auto& c : cases) {
        auto answer = up::fetch_document(c.url, up::TransferSettings{}, 5s, 1024);
        ASSERT_FALSE(answer) << c.label;
        const std::string& text = answer.error();
        EXPECT_EQ(std::regex_search(text, kNetwork), c.network) << c.label << ": " << text;
        if (!c.network) {
            EXPECT_TRUE(std::regex_search(text, kConfiguration)) << c.label << ": " << text;
        }
        EXPECT_EQ(text.find("curl"), std::string::npos) << c.label << ": " << text;
    }
    ::close(holder);
}

TEST(UpdateTransfer, APackageOffAnHttpsServerIsRefusedBeforeAnyTransfer) {
    int fd = -1;
    up::DownloadEvents events;
    bool started = false;
    events.started = [&](auto) { started = true; };
    auto answer = up::download_to_file("http://127.0.0.1/p.tar.gz", up::TransferSettings{}, up::DownloadLimits{}, fd,
                                       events);
    ASSERT_FALSE(answer);
    EXPECT_FALSE(std::regex_search(answer.error(), kNetwork)) << answer.error();
    EXPECT_FALSE(started);
}

}  // namespace
