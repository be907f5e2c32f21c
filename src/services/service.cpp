#include "services/service.h"

#include <stdexcept>

namespace quillharbor::services {

const ServiceCommand* ServiceDeclaration::find(std::string_view word) const {
    for (const auto& command : commands) {
        if (command.word == word) return &command;
    }
    return nullptr;
}

void Service::invoke(const Invocation& call, Respond respond) {
    const ServiceCommand* command = declaration().find(call.command);
    if (command == nullptr) {
        respond(Outcome::failure("Command plugin:" + declaration().name + "|" + call.command + " not found"));
        return;
    }
    if (auto checked = commands::check_arguments(call.command, command->args, call.args); !checked) {
        respond(Outcome::failure(checked.error()));
        return;
    }
    handle(call, std::move(respond));
}

void SimpleService::handle(const Invocation& call, Respond respond) {
    for (const auto& [word, handler] : handlers_) {
        if (word == call.command) {
            respond(handler(call));
            return;
        }
    }
    respond(Outcome::failure("Command plugin:" + declaration_.name + "|" + call.command + " not found"));
}

void SimpleService::add(std::string command, Handler handler) {
    if (declaration_.find(command) == nullptr) {
        throw std::logic_error("plugin:" + declaration_.name + "|" + command + " is not declared");
    }
    handlers_.emplace_back(std::move(command), std::move(handler));
}

}  // namespace quillharbor::services
