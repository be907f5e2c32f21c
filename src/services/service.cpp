#include "services/service.h"

namespace quillharbor::services {

bool SimpleService::implements(std::string_view command) const {
    for (const auto& [word, handler] : handlers_) {
        if (word == command) return true;
    }
    return false;
}

void SimpleService::invoke(const Invocation& call, Respond respond) {
    for (const auto& [word, handler] : handlers_) {
        if (word == call.command) {
            respond(handler(call));
            return;
        }
    }
    respond(Outcome::failure("Command plugin:" + name_ + "|" + call.command + " not found"));
}

void SimpleService::add(std::string command, Handler handler) {
    handlers_.emplace_back(std::move(command), std::move(handler));
}

}  // namespace quillharbor::services
