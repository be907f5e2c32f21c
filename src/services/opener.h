#pragma once
// The opener service "opener": URLs and folders in the desktop's default application, through
// GIO, never a shell.
//   open_url {url}            → null; only URLs within the scope ("https://*" and the like)
//   reveal_item_in_dir {path} → null; opens the folder that holds the absolute path
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "services/service.h"

namespace quillharbor::services {

const ServiceDeclaration& opener_declaration();
std::shared_ptr<Service> make_opener_service(std::vector<std::string> scope);
bool url_in_scope(const std::vector<std::string>& scope, std::string_view url);
// Empty on success, else the failure text.
std::string open_uri_with_desktop(const std::string& uri);

}  // namespace quillharbor::services
