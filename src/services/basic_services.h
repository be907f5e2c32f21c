#pragma once
// The small services: app, path, process, opener and dialog.
#include <memory>
#include <string>
#include <vector>

#include "services/host.h"
#include "services/service.h"

namespace quillharbor::services {

std::shared_ptr<Service> make_app_service(Host& host, std::string name, std::string identifier, std::string version);
std::shared_ptr<Service> make_path_service();
std::shared_ptr<Service> make_process_service(Host& host);

// Opens URLs in the desktop's default application, within the given scope ("https://*").
std::shared_ptr<Service> make_opener_service(std::vector<std::string> scope);
bool url_in_scope(const std::vector<std::string>& scope, std::string_view url);
// Opens a URL through GIO, never a shell. Empty on success, else the failure text.
std::string open_uri_with_desktop(const std::string& uri);

std::shared_ptr<Service> make_dialog_service(Host& host);

}  // namespace quillharbor::services
