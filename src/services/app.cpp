/*
 * Serves the "app" commands from an AppService that holds the program's name, identifier and
 * version as constant strings, plus a Lifecycle reference. make_app_service builds that object.
 * Each handler in the shared declaration reads one of those fields, except shell_version, which
 * asks the Lifecycle on every call instead of storing the answer.
 */
#include "services/app.h"

namespace quillharbor::services {

namespace {

class AppService final : public Service {
public:
    AppService(ports::Lifecycle& shell, std::string name, std::string identifier, std::string version)
        : shell(shell), name(std::move(name)), identifier(std::move(identifier)), version(std::move(version)) {}

    const ServiceDeclaration& declaration() const override { return app_declaration(); }

    // Not owned: the Lifecycle must outlive this service, since shell_version calls through it on
    // every request.
    ports::Lifecycle& shell;
    const std::string name;
    const std::string identifier;
    const std::string version;
};

}  // namespace

// Answers from memory: a trip through the worker pool would cost more than the work.
const ServiceDeclaration& app_declaration() {
    // Built once on the first call and shared by every AppService, whose declaration() returns
    // this same object.
    static const ServiceDeclaration declaration{
        "app",
        {{"version", {}, Affinity::main, [](AppService& app, const Args&) { return Outcome::success(app.version); }},
         {"name", {}, Affinity::main, [](AppService& app, const Args&) { return Outcome::success(app.name); }},
         {"identifier", {}, Affinity::main,
          [](AppService& app, const Args&) { return Outcome::success(app.identifier); }},
         {"shell_version", {}, Affinity::main,
          [](AppService& app, const Args&) { return Outcome::success(app.shell.shell_version()); }}}};
    return declaration;
}

std::shared_ptr<Service> make_app_service(ports::Lifecycle& shell, std::string name, std::string identifier,
                                          std::string version) {
    return std::make_shared<AppService>(shell, std::move(name), std::move(identifier), std::move(version));
}

}  // namespace quillharbor::services
