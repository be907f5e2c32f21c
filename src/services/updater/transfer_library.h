#pragma once
// The transfer library, loaded the first time an update check or download needs it. Linked
// into the program, it and the dozen libraries it brings (TLS, LDAP, SSH, RTMP, …) were loaded
// and relocated at every start, before the window, although most starts never check for an
// update.
#include <curl/curl.h>

namespace quillharbor::services::updater {

struct TransferLibrary {
    decltype(&::curl_global_init) global_init;
    decltype(&::curl_easy_init) easy_init;
    decltype(&::curl_easy_cleanup) easy_cleanup;
    decltype(&::curl_easy_setopt) easy_setopt;
    decltype(&::curl_easy_getinfo) easy_getinfo;
    decltype(&::curl_easy_perform) easy_perform;
    decltype(&::curl_easy_strerror) easy_strerror;
};

// The library with its global set-up done, loaded once for the process and never unloaded;
// nullptr when it cannot be loaded or lacks one of the functions.
const TransferLibrary* transfer_library();

}  // namespace quillharbor::services::updater
