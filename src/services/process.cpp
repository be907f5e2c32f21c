#include "services/process.h"

namespace quillharbor::services {

namespace {

class ProcessService final : public SimpleService {
public:
    ProcessService(ports::MainThread& main, ports::Lifecycle& shell) : SimpleService(process_declaration()) {
        add("restart", [&main, &shell](const Invocation&) {
            main.post_to_main([&shell] { shell.restart(); });
            return Outcome::success();
        });
    }
};

}  // namespace

const ServiceDeclaration& process_declaration() {
    static const ServiceDeclaration declaration{"process", {{"restart", {}, Affinity::worker}}};
    return declaration;
}

std::shared_ptr<Service> make_process_service(ports::MainThread& main, ports::Lifecycle& shell) {
    return std::make_shared<ProcessService>(main, shell);
}

}  // namespace quillharbor::services
