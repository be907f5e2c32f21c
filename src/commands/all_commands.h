#pragma once
// The program's registry: every feature's own commands and every platform service's commands.
#include "commands/registry.h"

namespace quillharbor::commands {

// Built once, on first use; read-only afterwards.
const CommandRegistry& program_registry();

// The contract file's text as the registry prints it (src/config/command_contract.json).
std::string contract_text();

}  // namespace quillharbor::commands
