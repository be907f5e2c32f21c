/*
 * Answers requests under the program's scheme. "localhost" is served from the asset table with its
 * content type and, for HTML, its security policy header. The side-door host goes to the IPC
 * handler, and any other host fails as not found. `register_page_scheme` gives WebKit a heap
 * `SchemeHandlers`, freed by WebKit's destroy callback; it holds the table by reference.
 */
#include "shell/page_scheme.h"

#include <webkit2/webkit2.h>

#include <string>

#include "bridge/side_door.h"
#include "config/app_config.h"
#include "shell/page_server.h"

namespace quillharbor::shell {

namespace {

// A reference, not a copy: the table must outlive the context's registration.
struct SchemeHandlers {
    const config::PageAssetTable& assets;
    IpcHandler ipc;
};

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    const auto& handlers = *static_cast<const SchemeHandlers*>(data);
    const auto& assets = handlers.assets;
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
    const char* host = parsed != nullptr ? g_uri_get_host(parsed) : nullptr;
    // `g_strcmp0` accepts null, so an unparseable URI or one without a host matches neither host
    // and ends as not found.
    const bool ours = g_strcmp0(host, "localhost") == 0;
    const bool ipc = g_strcmp0(host, bridge::kIpcHost) == 0;
    const std::string path = parsed != nullptr ? g_uri_get_path(parsed) : "";
    if (parsed != nullptr) g_uri_unref(parsed);
    // With no IPC handler registered, the side-door host falls through to not found.
    if (ipc && handlers.ipc) {
        handlers.ipc(request);
        return;
    }
    if (!ours) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    // Only the path is used, so a query or fragment does not change the asset; an unknown path
    // gets "/index.html".
    auto served = serve_page_request(assets, path);
    if (!served) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, served.error().c_str());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    // The body moves to the heap and the `GBytes` deletes it when its last reference goes. The
    // stream and response hold their own references, so the unrefs at the end drop only this
    // function's.
    auto* body = new std::string(std::move(served->body));
    GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                               [](gpointer p) { delete static_cast<std::string*>(p); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, served->content_type.c_str());
    // The security policy can be sent only in this header list, so the headers are built even when
    // there is no policy.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", served->content_type.c_str());
    if (served->security_policy) {
        soup_message_headers_append(headers, "Content-Security-Policy", served->security_policy->c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

}  // namespace

void register_page_scheme(WebKitWebContext* context, const config::PageAssetTable& assets, IpcHandler ipc) {
    const std::string scheme(config::kScheme);
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_scheme_request,
                                           new SchemeHandlers{assets, std::move(ipc)},
                                           [](gpointer p) { delete static_cast<SchemeHandlers*>(p); });
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    // Marked secure and CORS-enabled.
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace quillharbor::shell
