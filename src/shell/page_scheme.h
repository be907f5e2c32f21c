#pragma once
// Serving the packed page under the program's own scheme ("quillharbor://localhost/...").
typedef struct _WebKitWebContext WebKitWebContext;

namespace quillharbor::config {
struct PageAssetTable;
}

namespace quillharbor::shell {

// Registers the scheme on `context`; requests are answered from `assets`, which must outlive it.
void register_page_scheme(WebKitWebContext* context, const config::PageAssetTable& assets);

}  // namespace quillharbor::shell
