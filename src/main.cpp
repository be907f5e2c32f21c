#include <glib.h>

#include "config/app_config.h"
#include "lib.h"

int main(int argc, char** argv) {
    // The program's name is its desktop entry's, before any window exists (a start-up failure
    // shows one too), so the desktop ties every window to the entry's icon and launcher.
    g_set_prgname(quillharbor::config::kIdentifier.data());
    // File dialogs without a title of their own take the application's name, which would
    // otherwise fall back to the identifier above.
    g_set_application_name(quillharbor::config::kProductWord.data());
    return quillharbor::run(argc, argv, quillharbor::config::packed_page());
}
