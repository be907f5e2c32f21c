/*
 * Looks up a declared command by its word and runs it after checking its arguments. A failed
 * lookup or a failed argument check is answered at once.
 */
#include "services/service.h"

namespace quillharbor::services {

// A linear scan in declaration order, so with duplicate words the first one wins.
const ServiceCommand* ServiceDeclaration::find(std::string_view word) const {
    for (const auto& command : commands) {
        if (command.word == word) return &command;
    }
    return nullptr;
}

void Service::invoke(const Invocation& call, Respond respond) {
    const ServiceCommand* command = declaration().find(call.command);
    if (command == nullptr) {
        // For service "sql" and word "x", this answers "Command plugin:sql|x not found".
        respond(Outcome::failure("Command plugin:" + declaration().name + "|" + call.command + " not found"));
        return;
    }
    invoke(*command, call, std::move(respond));
}

void Service::invoke(const ServiceCommand& command, const Invocation& call, Respond respond) {
    if (auto checked = check_arguments(call.command, command.args, call.args); !checked) {
        respond(Outcome::failure(checked.error()));
        return;
    }
    command.body(*this, Args(call.command, call.args), std::move(respond));
}

}  // namespace quillharbor::services
