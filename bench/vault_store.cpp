// The measured side of the vault benchmark: the snapshot store as the page drives it. Per
// round it prints "unlock_ms save_ms delete20_ms": opening a vault of 20 accounts with its
// password, one save, and removing the 20 records of one entry followed by its one save.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "services/vault.h"

namespace qs = quillharbor::services;
using qs::Json;

namespace {

// Every command is sent with the same snapshot file as "snapshotPath", and its outcome is taken
// from the callback; any failed command prints its error and ends the process with status 1, so
// each printed round means every command in it succeeded.
qs::Outcome call(qs::VaultService& service, const std::string& path, const std::string& command, Json args = Json::object()) {
    args["snapshotPath"] = path;
    qs::Outcome out;
    service.invoke({command, args, "main"}, [&](qs::Outcome outcome) { out = std::move(outcome); });
    if (!out.ok) {
        std::fprintf(stderr, "%s failed: %s\n", command.c_str(), out.error.c_str());
        std::exit(1);
    }
    return out;
}

double since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 1;
    // mkdtemp creates a new directory, filling in the XXXXXX, so each run gets a folder of its
    // own.
    char name[] = "/tmp/qh-bench-vault-XXXXXX";
    const std::string folder = ::mkdtemp(name);
    const std::string path = folder + "/credentials.hold";
    qs::VaultService service(folder, quillharbor::vault::bind_key_derivation(folder));
    const Json password{{"password", "benchmark master password"}};
    const Json client{{"client", "quillharbor-credentials"}};
    const std::string record = R"({"account":"someone@example.com","password":"a password of some length"})";
    // The record goes in as a JSON array holding one integer per character of its text ('{'
    // becomes 123).
    const Json value(std::vector<int>(record.begin(), record.end()));

    auto add_accounts = [&] {
        for (int i = 0; i < 20; ++i) {
            Json args = client;
            args["key"] = "credential:" + std::to_string(i);
            args["value"] = value;
            call(service, path, "save_store_record", args);
        }
    };
    // Untimed setup: a vault of 20 accounts, saved once, is the state every round starts from.
    call(service, path, "initialize", password);
    call(service, path, "create_client", client);
    add_accounts();
    call(service, path, "save");

    for (int round = 0; round < rounds; ++round) {
        // Each round begins with destroy, outside the timed span, so unlock times initialize plus
        // load_client from that state.
        call(service, path, "destroy");
        auto start = std::chrono::steady_clock::now();
        call(service, path, "initialize", password);
        call(service, path, "load_client", client);
        const double unlock = since(start);

        start = std::chrono::steady_clock::now();
        call(service, path, "save");
        const double save = since(start);

        start = std::chrono::steady_clock::now();
        // delete20 spans all 20 removals and the one save after them.
        for (int i = 0; i < 20; ++i) {
            Json args = client;
            args["key"] = "credential:" + std::to_string(i);
            call(service, path, "remove_store_record", args);
        }
        call(service, path, "save");
        const double delete20 = since(start);

        // Untimed: the 20 records are added and saved again so the next round finds the same
        // vault.
        add_accounts();
        call(service, path, "save");
        std::printf("%.3f %.3f %.3f\n", unlock, save, delete20);
        std::fflush(stdout);
    }
    // The temporary folder is removed through the shell, its path in single quotes.
    std::system(("rm -rf '" + folder + "'").c_str());
    return 0;
}
