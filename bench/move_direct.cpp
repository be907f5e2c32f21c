// The program's side of the move benchmark: start-up's data-folder step alone, with a home of
// the benchmark's own, so the figure holds the move and nothing of the window.
//
// Usage: bench_move_direct HOME
// A pending document in HOME's default data directory names the target. Prints one JSON
// line: {"ms": ..., "active": "...", "recorded": "..."}, where "ms" is the time until start-up
// goes on and "recorded" the folder that data-location.json names afterwards. As in the
// program, the old copies are removed after that, before the process ends.
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "data_directory.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_move_direct HOME\n");
        return 2;
    }
    const std::string home = argv[1];
    // Only HOME: variables of the caller's session must not lead the data elsewhere.
    const quillharbor::EnvLookup env = [home](const char* name) -> std::optional<std::string> {
        if (std::string_view(name) == "HOME") return home;
        return std::nullopt;
    };

    const auto began = std::chrono::steady_clock::now();
    auto state = quillharbor::prepare_data_directory(env, quillharbor::OldCopies::leave);
    const auto ended = std::chrono::steady_clock::now();
    if (!state) {
        std::fprintf(stderr, "bench_move_direct: %s\n", state.error().c_str());
        return 1;
    }

    const auto recorded =
        quillharbor::read_location_record(quillharbor::location_document_path(state->default_dir));
    nlohmann::json report = nlohmann::json::object();
    report["ms"] = std::chrono::duration<double, std::milli>(ended - began).count();
    report["active"] = state->current_dir;
    report["recorded"] = recorded ? nlohmann::json(*recorded) : nlohmann::json(nullptr);
    std::printf("%s\n", report.dump().c_str());
    std::fflush(stdout);
    quillharbor::remove_moved_out_data_in_background(*state);
    return 0;
}
