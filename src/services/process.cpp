/*
 * Restarts the program on request: the worker that takes the call queues the restart onto the main
 * thread and answers success straight away.
 */
#include "services/process.h"

namespace quillharbor::services {

namespace {

class ProcessService final : public Service {
public:
    ProcessService(ports::MainThread& main, ports::Lifecycle& shell) : main(main), shell(shell) {}

    const ServiceDeclaration& declaration() const override { return process_declaration(); }

    ports::MainThread& main;
    ports::Lifecycle& shell;
};

}  // namespace

const ServiceDeclaration& process_declaration() {
    static const ServiceDeclaration declaration{
        "process", {{"restart", {}, Affinity::worker, [](ProcessService& process, const Args&) {
                         // The task captures only the Lifecycle reference, not the service, and
                         // success is returned before the restart has run.
                         process.main.post_to_main([&shell = process.shell] { shell.restart(); });
                         return Outcome::success();
                     }}}};
    return declaration;
}

std::shared_ptr<Service> make_process_service(ports::MainThread& main, ports::Lifecycle& shell) {
    return std::make_shared<ProcessService>(main, shell);
}

}  // namespace quillharbor::services
