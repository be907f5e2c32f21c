/*
 * Builds the small platform services as sets of named commands. The app, path, process and opener
 * services register lambdas on a FunctionService, while DialogService routes its four commands
 * itself and hands each request to the Host. Arguments arrive as Json and are read leniently
 * through options_of, string_or and bool_or, so missing or ill-typed keys fall back to defaults
 * instead of failing the call. The opener commands check a URL against a scope of exact strings or
 * "head*" prefixes, then pass it to GIO, which returns failures as text.
 */
#include "services/basic_services.h"

#include <gio/gio.h>

#include "support/paths.h"

namespace quillharbor::services {

namespace {

// The using-declaration in the public section lets the factory functions below register commands
// on the service from outside the class.
class FunctionService : public SimpleService {
public:
    // Commands default to worker affinity. The app and path services pass Affinity::main
    // explicitly.
    explicit FunctionService(std::string name, Affinity affinity = Affinity::worker)
        : SimpleService(std::move(name), affinity) {}
    using SimpleService::add;
};

// Options may come flat or inside an "options" object.
const Json& options_of(const Json& args) {
    // Returning a reference to a static empty object keeps the result valid after the call. For
    // example, {"options":{"title":"A"}} yields {"title":"A"}, {"title":"A"} yields itself, and
    // {"options":5,"title":"A"} yields the whole argument object.
    static const Json empty = Json::object();
    auto it = args.find("options");
    if (it != args.end() && it->is_object()) return *it;
    return args.is_object() ? args : empty;
}

std::string string_or(const Json& object, const char* key, std::string fallback = {}) {
    // Absent or non-string values give the fallback. For example, {"title":3} yields the fallback.
    // The fallback is built before the lookup, even when it is not used.
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : fallback;
}

bool bool_or(const Json& object, const char* key, bool fallback = false) {
    auto it = object.find(key);
    return it != object.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

class DialogService : public Service {
public:
    explicit DialogService(Host& host) : host_(host) {}

    std::string_view name() const override { return "dialog"; }
    // Only these four commands are claimed. invoke treats anything that is not open or save as a
    // message or confirm.
    bool implements(std::string_view command) const override {
        return command == "open" || command == "save" || command == "message" || command == "confirm";
    }
    // Every dialog command runs with main affinity, because the Host's dialog methods are
    // main-thread only.
    Affinity affinity(std::string_view) const override { return Affinity::main; }

    void invoke(const Invocation& call, Respond respond) override {
        const Json& options = options_of(call.args);
        if (call.command == "open" || call.command == "save") {
            FileDialogRequest request;
            request.kind = call.command == "open" ? FileDialogRequest::Kind::open : FileDialogRequest::Kind::save;
            request.title = string_or(options, "title");
            request.directory = bool_or(options, "directory");
            request.multiple = bool_or(options, "multiple");
            request.default_path = string_or(options, "defaultPath");
            if (auto it = options.find("filters"); it != options.end() && it->is_array()) {
                for (const auto& filter : *it) {
                    // Non-object filter entries are skipped. A filter with no valid extensions or
                    // types is still added, with empty lists.
                    if (!filter.is_object()) continue;
                    FileFilter f{string_or(filter, "name"), {}, {}};
                    if (auto ext = filter.find("extensions"); ext != filter.end() && ext->is_array()) {
                        for (const auto& e : *ext) {
                            if (e.is_string()) f.extensions.push_back(e.get<std::string>());
                        }
                    }
                    if (auto types = filter.find("mimeTypes"); types != filter.end() && types->is_array()) {
                        for (const auto& type : *types) {
                            if (type.is_string()) f.mime_types.push_back(type.get<std::string>());
                        }
                    }
                    request.filters.push_back(std::move(f));
                }
            }
            // The NUL check runs after the filters are built. It fails the call before any dialog
            // is shown.
            if (request.default_path.find('\0') != std::string::npos) {
                respond(Outcome::failure("路径中不能包含空字符"));
                return;
            }
            // respond is copied into the callback. The Host's answer (null, one path or an array)
            // is passed through unchanged.
            host_.show_file_dialog(request, [respond](Json answer) { respond(Outcome::success(std::move(answer))); });
            return;
        }
        MessageDialogRequest request;
        request.confirm = call.command == "confirm";
        // The message is read only from the top-level arguments. Title and kind prefer options and
        // fall back to the top level. With flat arguments, options is the argument object itself,
        // so both lookups read the same key.
        request.message = string_or(call.args, "message");
        request.title = string_or(options, "title", string_or(call.args, "title"));
        const std::string kind = string_or(options, "kind", string_or(call.args, "kind"));
        // Any other kind, including an absent one, gives info. For example, "Warning" with a
        // capital letter gives info.
        request.kind = kind == "warning" ? MessageDialogRequest::Kind::warning
                       : kind == "error" ? MessageDialogRequest::Kind::error
                                         : MessageDialogRequest::Kind::info;
        request.ok_label = string_or(options, "okLabel");
        request.cancel_label = string_or(options, "cancelLabel");
        // The flag is copied out so that the callback captures a bool rather than the request.
        const bool confirm = request.confirm;
        host_.show_message_dialog(request, [respond, confirm](bool agreed) {
            // message always answers null whatever the user pressed; confirm answers with the
            // user's choice.
            respond(Outcome::success(confirm ? Json(agreed) : Json(nullptr)));
        });
    }

private:
    Host& host_;
};

}  // namespace

std::shared_ptr<Service> make_app_service(Host& host, std::string name, std::string identifier, std::string version) {
    // name, identifier and version are captured by copy when the service is made. The Host is
    // captured by reference, so it must outlive the service. shell_version is asked on each call.
    auto service = std::make_shared<FunctionService>("app", Affinity::main);
    service->add("version", [version](const Invocation&) { return Outcome::success(version); });
    service->add("name", [name](const Invocation&) { return Outcome::success(name); });
    service->add("identifier", [identifier](const Invocation&) { return Outcome::success(identifier); });
    service->add("shell_version", [&host](const Invocation&) { return Outcome::success(host.shell_version()); });
    return service;
}

std::shared_ptr<Service> make_path_service() {
    auto service = std::make_shared<FunctionService>("path", Affinity::main);
    service->add("join", [](const Invocation& call) {
        auto it = call.args.find("paths");
        if (it == call.args.end() || !it->is_array()) return Outcome::failure("paths 参数必须是文本列表");
        std::string joined;
        for (const auto& part : *it) {
            // A single bad element fails the whole call and returns no partial result.
            if (!part.is_string()) return Outcome::failure("paths 参数必须是文本列表");
            const auto text = part.get<std::string>();
            if (text.find('\0') != std::string::npos) return Outcome::failure("路径中不能包含空字符");
            // The first part is taken as-is and later parts go through join_path. For example,
            // ["a","b","c"] becomes join_path(join_path("a","b"),"c"), and ["","x"] gives "x"
            // because the empty start is replaced.
            joined = joined.empty() ? text : join_path(joined, text);
        }
        return Outcome::success(joined);
    });
    return service;
}

std::shared_ptr<Service> make_process_service(Host& host) {
    auto service = std::make_shared<FunctionService>("process");
    service->add("restart", [&host](const Invocation&) {
        // The restart ends this process; the page never sees an answer.
        host.post_to_main([&host] { host.restart(); });
        return Outcome::success();
    });
    return service;
}

bool url_in_scope(const std::vector<std::string>& scope, std::string_view url) {
    // A URL containing NUL is rejected before any pattern is tried.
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
    // The launch uses no launch context. An empty string means success to the callers.
    if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return {};
    // If GIO fails without setting an error, a fixed text is used. g_clear_error frees the error
    // and resets the pointer.
    std::string text = error != nullptr ? error->message : "unknown error";
    g_clear_error(&error);
    return text;
}

std::shared_ptr<Service> make_opener_service(std::vector<std::string> scope) {
    auto service = std::make_shared<FunctionService>("opener");
    // The scope is copied into the lambda, so later changes to the caller's vector do not affect
    // it.
    service->add("open_url", [scope](const Invocation& call) {
        auto it = call.args.find("url");
        if (it == call.args.end() || !it->is_string()) return Outcome::failure("url 参数必须是文本");
        const auto url = it->get<std::string>();
        if (!url_in_scope(scope, url)) return Outcome::failure("不允许打开该地址：" + url);
        if (auto error = open_uri_with_desktop(url); !error.empty()) return Outcome::failure("无法打开链接：" + error);
        return Outcome::success();
    });
    service->add("reveal_item_in_dir", [](const Invocation& call) {
        auto it = call.args.find("path");
        if (it == call.args.end() || !it->is_string()) return Outcome::failure("path 参数必须是文本");
        const auto path = it->get<std::string>();
        if (!is_absolute_path(path)) return Outcome::failure("路径必须是绝对路径");
        GFile* file = g_file_new_for_path(path.c_str());
        GFile* parent = g_file_get_parent(file);
        // For a root path GIO gives no parent, so the path itself is opened. Otherwise the
        // containing folder is opened, not the item.
        char* uri = g_file_get_uri(parent != nullptr ? parent : file);
        std::string error = open_uri_with_desktop(uri);
        // The error text is already copied into a std::string, so the URI and both GFile
        // references are released before either return.
        g_free(uri);
        if (parent != nullptr) g_object_unref(parent);
        g_object_unref(file);
        if (!error.empty()) return Outcome::failure("无法打开文件夹：" + error);
        return Outcome::success();
    });
    return service;
}

std::shared_ptr<Service> make_dialog_service(Host& host) { return std::make_shared<DialogService>(host); }

}  // namespace quillharbor::services
