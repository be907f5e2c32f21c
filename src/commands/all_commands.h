#pragma once
// The program's registry: every feature's own commands and every platform service's commands.
#include <span>
#include <string>
#include <string_view>

#include "commands/registry.h"

namespace quillharbor::commands {

// A feature of the program: its file's name in src/commands/ and the function there that
// declares its own commands.
struct Feature {
    std::string_view name;
    void (*declare)(CommandRegistry& registry);
};

// Every feature that has own commands, in the order the program's registry declares them.
std::span<const Feature> features();

// Built once, on first use; read-only afterwards.
const CommandRegistry& program_registry();

// The contract file's text as the registry prints it (src/config/command_contract.json).
std::string contract_text();

}  // namespace quillharbor::commands
