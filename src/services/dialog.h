#pragma once
// The dialog service "dialog": the shell's native dialogs, on the main thread.
//   open {options?: {title, directory, multiple, defaultPath, filters}} → null | path | [path]
//   save {options?: {title, defaultPath, filters}}                      → null | path
//   message {message?, title?, kind?, options?}                         → null once closed
//   confirm {message?, title?, kind?, options?}                         → bool
// Options may come flat or inside an "options" object; unknown or ill-typed options are
// left at their defaults.
#include <memory>

#include "ports/shell.h"
#include "services/service.h"

namespace quillharbor::services {

const ServiceDeclaration& dialog_declaration();
std::shared_ptr<Service> make_dialog_service(ports::Dialogs& dialogs);

}  // namespace quillharbor::services
