#pragma once
// The one table of every command the page can call: the core's own commands and the
// platform services' commands, each declared once with its name, its arguments (checked by
// the shared decoder before anything runs), the thread it runs on and its body. The bridge
// routes through such a table, the permission list is tested against the program's, and the
// page's contract file (src/config/command_contract.json) is printed from it.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ports/shell.h"
#include "services/service.h"
#include "support/arguments.h"

namespace quillharbor {
struct DataDirectoryState;
}

namespace quillharbor::commands {

using Json = nlohmann::ordered_json;

// What an own command's body may use besides its arguments; supplied by the shell.
struct CommandContext {
    const DataDirectoryState& data;
    ports::Windows* windows;  // null where no shell runs (tests)
};

using OwnHandler = std::function<services::Outcome(const Args& args, CommandContext& context)>;

enum class CommandKind { own, service };

struct CommandEntry {
    std::string name;  // the bridge name: "get_data_directory", "plugin:sql|load"
    CommandKind kind = CommandKind::own;
    std::vector<ArgDeclaration> args;
    services::Affinity affinity = services::Affinity::main;
    OwnHandler handler;  // own commands only
    // Service commands only: the declared command, body and all, and the service that runs
    // it where the table routes calls (null in a table that only describes them).
    const services::ServiceCommand* command = nullptr;
    std::shared_ptr<services::Service> service;
};

class CommandRegistry {
public:
    // Own commands always run on the main thread, one at a time.
    void add_own(std::string name, std::vector<ArgDeclaration> args, OwnHandler handler);
    // Every command of the declaration. A command without a body is refused with its name.
    void add_service(const services::ServiceDeclaration& declaration);
    // The same for a service that runs its commands here: the bridge routes calls to it.
    void add_service(std::shared_ptr<services::Service> service);

    const CommandEntry* find(std::string_view name) const;
    // Every entry, sorted by name.
    std::vector<const CommandEntry*> sorted() const;

    // {"commands": [{name, kind, args: [{key, type, optional}]}, ...]}
    Json contract() const;

private:
    void add(CommandEntry entry);
    std::vector<CommandEntry> entries_;
};

// Runs an own command of `registry`: decodes its arguments, then its body. Nullopt when
// `name` is not an own command (the bridge then answers "Command {name} not found").
std::optional<services::Outcome> dispatch_command(const CommandRegistry& registry, const std::string& name,
                                                  const Json& args, CommandContext& context);

}  // namespace quillharbor::commands
