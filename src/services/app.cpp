#include "services/app.h"

namespace quillharbor::services {

namespace {

class AppService final : public SimpleService {
public:
    AppService(ports::Lifecycle& shell, std::string name, std::string identifier, std::string version)
        : SimpleService(app_declaration()) {
        add("version", [version](const Invocation&) { return Outcome::success(version); });
        add("name", [name](const Invocation&) { return Outcome::success(name); });
        add("identifier", [identifier](const Invocation&) { return Outcome::success(identifier); });
        add("shell_version", [&shell](const Invocation&) { return Outcome::success(shell.shell_version()); });
    }
};

}  // namespace

// Answers from memory: a trip through the worker pool would cost more than the work.
const ServiceDeclaration& app_declaration() {
    static const ServiceDeclaration declaration{"app",
                                                {{"version", {}, Affinity::main},
                                                 {"name", {}, Affinity::main},
                                                 {"identifier", {}, Affinity::main},
                                                 {"shell_version", {}, Affinity::main}}};
    return declaration;
}

std::shared_ptr<Service> make_app_service(ports::Lifecycle& shell, std::string name, std::string identifier,
                                          std::string version) {
    return std::make_shared<AppService>(shell, std::move(name), std::move(identifier), std::move(version));
}

}  // namespace quillharbor::services
