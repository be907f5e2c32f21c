/*
 * Opens web addresses and folders with the user's default handlers through GIO's default-for-URI
 * launch. open_url first checks the address against the service's fixed scope with url_in_scope.
 * reveal_item_in_dir opens the parent folder of an absolute path without consulting the scope.
 * Both go through open_uri_with_desktop, which starts the handler without this program's own
 * environment variables.
 */
#include "services/opener.h"

#include <gio/gio.h>

#include "support/environment.h"
#include "support/paths.h"

namespace quillharbor::services {

namespace {

class OpenerService final : public Service {
public:
    explicit OpenerService(std::vector<std::string> scope) : scope(std::move(scope)) {}

    const ServiceDeclaration& declaration() const override { return opener_declaration(); }

    const std::vector<std::string> scope;
};

Outcome reveal_item_in_dir(const std::string& path) {
    if (!is_absolute_path(path)) return Outcome::failure("路径必须是绝对路径");
    GFile* file = g_file_new_for_path(path.c_str());
    GFile* parent = g_file_get_parent(file);
    char* uri = g_file_get_uri(parent != nullptr ? parent : file);
    std::string error = open_uri_with_desktop(uri);
    g_free(uri);
    if (parent != nullptr) g_object_unref(parent);
    g_object_unref(file);
    if (!error.empty()) return Outcome::failure("无法打开文件夹：" + error);
    return Outcome::success();
}

}  // namespace

const ServiceDeclaration& opener_declaration() {
    static const ServiceDeclaration declaration{
        "opener",
        {{"open_url", {{"url", ArgType::string}}, Affinity::worker,
          [](OpenerService& opener, const Args& args) {
              const auto url = *args.text("url");
              if (!url_in_scope(opener.scope, url)) return Outcome::failure("不允许打开该地址：" + url);
              if (auto error = open_uri_with_desktop(url); !error.empty()) {
                  return Outcome::failure("无法打开链接：" + error);
              }
              return Outcome::success();
          }},
         {"reveal_item_in_dir", {{"path", ArgType::string}}, Affinity::worker,
          [](OpenerService&, const Args& args) { return reveal_item_in_dir(*args.text("path")); }}}};
    return declaration;
}

bool url_in_scope(const std::vector<std::string>& scope, std::string_view url) {
    if (url.find('\0') != std::string_view::npos) return false;
    for (const auto& pattern : scope) {
        // Patterns are a fixed head followed by "*".
        if (!pattern.empty() && pattern.back() == '*') {
            const std::string_view head(pattern.data(), pattern.size() - 1);
            if (url.size() >= head.size() && url.substr(0, head.size()) == head) return true;
        } else if (url == pattern) {
            return true;
        }
    }
    return false;
}

std::string open_uri_with_desktop(const std::string& uri) {
    GError* error = nullptr;
    // What opens the address is the user's program, started without the settings this program
    // made for its own web processes.
    GAppLaunchContext* context = g_app_launch_context_new();
    // Each variable the program set for itself is unset only in the launch context. The handler
    // inherits the rest of the environment, and this process keeps its own.
    for (const auto& [name, value] : own_variables()) g_app_launch_context_unsetenv(context, name.c_str());
    const bool launched = g_app_info_launch_default_for_uri(uri.c_str(), context, &error);
    g_object_unref(context);
    if (launched) return {};
    std::string text = error != nullptr ? error->message : "unknown error";
    g_clear_error(&error);
    return text;
}

std::shared_ptr<Service> make_opener_service(std::vector<std::string> scope) {
    return std::make_shared<OpenerService>(std::move(scope));
}

}  // namespace quillharbor::services
