// The failure texts of the update transfers, which the page sorts by their words: network
// problems must read as such, unusable endpoints as configuration, and the transfer
// library's name (which holds "url") must never reach the text.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>

#include "services/updater/transfer.h"
#include "test_files.h"

namespace up = quillharbor::services::updater;
using namespace std::chrono_literals;

namespace {

// Searched anywhere in the text and ignoring case, so "timeout", "timed out", "connection refused"
// and even "disconnected" all count as network words.
const std::regex kNetwork("timed?\\s*out|network|dns|connect|request|fetch", std::regex::icase);
// The bare "url" alternative would also match inside "curl", so each case checks that name
// separately.
const std::regex kConfiguration("endpoint|configuration|url", std::regex::icase);

// A loopback port that nobody listens on: bound, never listened, closed at the end.
int unused_port(int& holder) {
    holder = ::socket(AF_INET, SOCK_STREAM, 0);
    // A zeroed address leaves port 0, so bind picks a free ephemeral port; getsockname reads it
    // back and ntohs turns it into host order.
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
    // The holder socket stays bound until the close at the end, so no other socket can take that
    // port meanwhile; since it never listens, a connection to it is refused.
    const std::string refused = "https://127.0.0.1:" + std::to_string(unused_port(holder)) + "/latest.json";
    // network says the text must match kNetwork; when it is false the text must not match it and
    // must match kConfiguration instead.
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
        // A transfer that succeeds stops the whole test, since there is no error text left to
        // check.
        ASSERT_FALSE(answer) << c.label;
        const std::string& text = answer.error();
        EXPECT_EQ(std::regex_search(text, kNetwork), c.network) << c.label << ": " << text;
        if (!c.network) {
            EXPECT_TRUE(std::regex_search(text, kConfiguration)) << c.label << ": " << text;
        }
        // Plain case-sensitive substring test, separate from the pattern checks above.
        EXPECT_EQ(text.find("curl"), std::string::npos) << c.label << ": " << text;
    }
    ::close(holder);
}

TEST(UpdateTransfer, APackageOffAnHttpsServerIsRefusedBeforeAnyTransfer) {
    int fd = -1;
    up::DownloadEvents events;
    bool started = false;
    // Set only if the transfer gets as far as starting; the callback's argument is ignored.
    events.started = [&](auto) { started = true; };
    auto answer = up::download_to_file("http://127.0.0.1/p.tar.gz", up::TransferSettings{}, up::DownloadLimits{}, fd,
                                       events);
    ASSERT_FALSE(answer);
    // A refused scheme must read as a configuration matter, not a network one.
    EXPECT_FALSE(std::regex_search(answer.error(), kNetwork)) << answer.error();
    EXPECT_FALSE(started);
}

// The cases show the rule: one second per started 64 KiB, rounded up, plus 60. For example, 200
// MiB is 3200 × 65536 bytes, giving 3200 + 60. One byte over 64 KiB needs a second second, giving
// 62, and zero bytes still gets the bare 60.
TEST(UpdateTransfer, TheDownloadDeadlineFollowsTheSizeCapAtTheSlowestRate) {
    const struct {
        std::uint64_t max_bytes;
        long seconds;
    } cases[] = {
        {200ull * 1024 * 1024, 3200 + 60},  // the release program's cap: 54 minutes
        {256ull * 1024 * 1024, 4096 + 60},
        {64 * 1024, 1 + 60},
        {64 * 1024 + 1, 2 + 60},
        {0, 60},
    };
    for (const auto& c : cases) EXPECT_EQ(up::download_deadline_seconds(c.max_bytes), c.seconds) << c.max_bytes;
}

// A loopback HTTPS server (Python's, with a certificate made here) that announces a large
// package and sends 4 KiB every tenth of a second for ever: never stalled, never done.
class TrickleServer {
public:
    // Any failed step returns early with port_ left at 0, which the test's ASSERT_GT turns into a
    // failure rather than a hang.
    TrickleServer() {
        if (dir_.path().empty()) return;
        const std::string cert = dir_.file("cert.pem");
        const std::string key = dir_.file("key.pem");
        const std::string make = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 "
                                 "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout " + key + " -out " +
                                 cert + " >/dev/null 2>&1";
        if (std::system(make.c_str()) != 0) return;
        // The script binds port 0 and prints the chosen port. It answers each connection with a
        // length that 4096 bytes per tenth of a second, about 40 KB a second, needs some 2400 s to
        // reach. A client that hangs up raises OSError, and the loop accepts the next connection.
        testfiles::write_text(dir_.file("serve.py"),
                              "import socket, ssl, sys, time\n"
                              "context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)\n"
                              "context.load_cert_chain(sys.argv[1], sys.argv[2])\n"
                              "listener = socket.socket(); listener.bind(('127.0.0.1', 0)); listener.listen(4)\n"
                              "print(listener.getsockname()[1], flush=True)\n"
                              "while True:\n"
                              "    connection = context.wrap_socket(listener.accept()[0], server_side=True)\n"
                              "    try:\n"
                              "        connection.recv(65536)\n"
                              "        connection.sendall(b'HTTP/1.1 200 OK\\r\\nContent-Length: 100000000\\r\\n\\r\\n')\n"
                              "        while True:\n"
                              "            connection.sendall(b'x' * 4096); time.sleep(0.1)\n"
                              "    except OSError:\n"
                              "        connection.close()\n");
        int out[2];
        // O_CLOEXEC keeps both pipe ends out of the exec'd program; dup2 onto 1 gives a descriptor
        // without that flag, so only stdout reaches Python.
        if (::pipe2(out, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        // In the child, exec replaces the process; if python3 cannot start, _exit(127) ends it
        // without running the parent's exit handlers.
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            const std::string script = dir_.file("serve.py");
            ::execlp("python3", "python3", script.c_str(), cert.c_str(), key.c_str(), nullptr);
            ::_exit(127);
        }
        ::close(out[1]);
        // The port line comes once the server listens.
        FILE* reader = ::fdopen(out[0], "r");
        // The parent has already closed its write end, so if the child dies before printing,
        // fscanf sees end of file and port_ becomes 0.
        if (reader != nullptr && std::fscanf(reader, "%d", &port_) != 1) port_ = 0;
        if (reader != nullptr) std::fclose(reader);
        ca_file_ = cert;
    }
    // SIGKILL because the script loops for ever; waitpid then reaps the child so no zombie stays.
    ~TrickleServer() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    int port() const { return port_; }
    const std::string& ca_file() const { return ca_file_; }
    std::string file(const std::string& name) const { return dir_.file(name); }

private:
    // Built before the constructor body runs; an empty path makes the constructor stop at once.
    testfiles::TempFolder dir_{"qh-trickle"};
    // Stays -1 when the constructor stops before forking, so the destructor kills nothing; a
    // failed fork also leaves -1.
    pid_t pid_ = -1;
    int port_ = 0;
    std::string ca_file_;
};

// Data arrives every tenth of a second, so the 60-second stall limit never trips and only the
// 2-second deadline can end the transfer.
TEST(UpdateTransfer, ADownloadThatNeverStallsStillEndsAtItsDeadline) {
    TrickleServer server;
    ASSERT_GT(server.port(), 0);
    // O_EXCL insists on a new file, created inside the server's temporary folder.
    const int fd = ::open(server.file("package").c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    up::DownloadLimits limits;
    limits.stall_seconds = 60;
    limits.deadline_seconds = 2;
    up::DownloadEvents events;
    // The settings name the server's certificate as the trusted CA, so the handshake succeeds and
    // the failure can only come from the deadline.
    auto answer = up::download_to_file("https://127.0.0.1:" + std::to_string(server.port()) + "/p.tar.gz",
                                       up::TransferSettings{server.ca_file()}, limits, fd, events);
    ::close(fd);
    ASSERT_FALSE(answer);
    // The exact text, including the deadline in seconds, is what the page shows.
    EXPECT_EQ(answer.error(), "network error: the download did not finish within 2 s");
    EXPECT_TRUE(std::regex_search(answer.error(), kNetwork));
}

}  // namespace
