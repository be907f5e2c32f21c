#pragma once
// The app service "app": who the program is.
//   version, name, identifier → text; shell_version → the web view's version text
#include <memory>
#include <string>

#include "ports/shell.h"
#include "services/service.h"

namespace quillharbor::services {

const ServiceDeclaration& app_declaration();
std::shared_ptr<Service> make_app_service(ports::Lifecycle& shell, std::string name, std::string identifier,
                                          std::string version);

}  // namespace quillharbor::services
