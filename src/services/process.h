#pragma once
// The process service "process": restart → the program starts again with this run's
// arguments; the page never sees an answer.
#include <memory>

#include "ports/shell.h"
#include "services/service.h"

namespace quillharbor::services {

const ServiceDeclaration& process_declaration();
std::shared_ptr<Service> make_process_service(ports::MainThread& main, ports::Lifecycle& shell);

}  // namespace quillharbor::services
