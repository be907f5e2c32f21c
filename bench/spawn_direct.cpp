// The yardstick of the launch benchmark: posix_spawn of the program from C, timed from the call
// until it returns (glibc's posix_spawn returns once the child has run exec), then reaped.
// Nothing of the program's own launch code is used.
//
// Usage: bench_spawn_direct PROGRAM REPETITIONS
// Prints one JSON line: {"ms": [...]}.
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

extern char** environ;

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s PROGRAM REPETITIONS\n", argv[0]);
        return 2;
    }
    const int repetitions = std::atoi(argv[2]);
    char* child_argv[] = {argv[1], nullptr};
    std::string out = "{\"ms\": [";
    for (int i = 0; i < repetitions; ++i) {
        const auto began = std::chrono::steady_clock::now();
        pid_t pid = -1;
        const int failed = posix_spawn(&pid, argv[1], nullptr, nullptr, child_argv, environ);
        const auto ended = std::chrono::steady_clock::now();
        if (failed != 0) {
            std::fprintf(stderr, "posix_spawn failed: %d\n", failed);
            return 1;
        }
        waitpid(pid, nullptr, 0);
        if (i > 0) out += ", ";
        out += std::to_string(std::chrono::duration<double, std::milli>(ended - began).count());
    }
    out += "]}";
    std::puts(out.c_str());
    return 0;
}
