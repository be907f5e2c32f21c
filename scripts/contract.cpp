// qh_contract: prints the command registry as the page's contract file, writes it, or checks
// that the committed file still says what the registry says.
//   qh_contract                 print the contract
//   qh_contract --write FILE    write it to FILE
//   qh_contract --check FILE    exit 1 when FILE differs, naming the command that rewrites it
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "commands/all_commands.h"

int main(int argc, char** argv) {
    const std::string text = quillharbor::commands::contract_text();
    if (argc == 1) {
        std::cout << text;
        return 0;
    }
    const std::string mode = argv[1];
    if (argc != 3 || (mode != "--write" && mode != "--check")) {
        std::cerr << "usage: qh_contract [--write FILE | --check FILE]\n";
        return 2;
    }
    const std::string file = argv[2];
    if (mode == "--write") {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << text;
        return out.good() ? 0 : 1;
    }
    std::ifstream in(file, std::ios::binary);
    const std::string committed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (committed == text) return 0;
    std::cerr << file << " no longer matches the command registry.\n"
              << "Regenerate it with:  cmake --build build --target contract\n"
              << "and commit the result. The registry says:\n"
              << text;
    return 1;
}
