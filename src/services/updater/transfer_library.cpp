/*
 * Loads the transfer library with dlopen on first use, looks up the seven functions the updater
 * calls and runs its global set-up, keeping the result for the process's lifetime.
 */
#include "services/updater/transfer_library.h"

#include <dlfcn.h>

namespace quillharbor::services::updater {

namespace {

// The soname of the library's current interface, which every version since 7.16 keeps.
constexpr const char* kLibraryName = "libcurl.so.4";

// Stores the symbol cast to the pointer's type. Returns false when the library lacks the symbol.
template <typename Function>
bool resolve(void* library, const char* name, Function& function) {
    function = reinterpret_cast<Function>(dlsym(library, name));
    return function != nullptr;
}

const TransferLibrary* load() {
    // RTLD_NOW resolves every symbol at load time. RTLD_LOCAL keeps the library's symbols out of
    // later lookups by other libraries.
    void* library = dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return nullptr;
    static TransferLibrary functions{};
    if (!resolve(library, "curl_global_init", functions.global_init) ||
        !resolve(library, "curl_easy_init", functions.easy_init) ||
        !resolve(library, "curl_easy_cleanup", functions.easy_cleanup) ||
        !resolve(library, "curl_easy_setopt", functions.easy_setopt) ||
        !resolve(library, "curl_easy_getinfo", functions.easy_getinfo) ||
        !resolve(library, "curl_easy_perform", functions.easy_perform) ||
        !resolve(library, "curl_easy_strerror", functions.easy_strerror)) {
        dlclose(library);
        return nullptr;
    }
    if (functions.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return nullptr;
    return &functions;
}

}  // namespace

const TransferLibrary* transfer_library() {
    // Thread-safe once: a check and a download may start together.
    static const TransferLibrary* const loaded = load();
    return loaded;
}

}  // namespace quillharbor::services::updater
