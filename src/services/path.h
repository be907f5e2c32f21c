#pragma once
// The path service "path": join {paths: [text, ...]} → the parts joined with "/", an absolute
// part starting over.
#include <memory>

#include "services/service.h"

namespace quillharbor::services {

const ServiceDeclaration& path_declaration();
std::shared_ptr<Service> make_path_service();

}  // namespace quillharbor::services
