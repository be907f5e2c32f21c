/*
 * Shows the page's file choosers and message dialogs over the main window, and a standalone error
 * dialog when start-up fails. `show_file_dialog` builds a native chooser from the request and
 * keeps the caller's callback, with what the answer needs, in a heap `Pending` that lives until
 * the answer is final. A save answer is passed through `services::with_default_extension`; when
 * that yields a different name that already exists, `show_message_dialog` asks about replacing it
 * and, if declined, the same chooser is shown again. `show_message_dialog` reports true only for
 * its OK button.
 */
#include "shell/application.h"

#include <gtk/gtk.h>

#include "services/save_dialog_name.h"
#include "support/paths.h"

namespace quillharbor::shell {

void Application::show_file_dialog(const ports::FileDialogRequest& request, std::function<void(ports::Json)> done) {
    Window* main = window("main");
    const bool save = request.kind == ports::FileDialogRequest::Kind::save;
    // Save wins over `directory`, so a save request never picks a folder.
    const GtkFileChooserAction action = save                ? GTK_FILE_CHOOSER_ACTION_SAVE
                                        : request.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                            : GTK_FILE_CHOOSER_ACTION_OPEN;
    // An empty title passes nullptr so GTK uses its own; with no main window the chooser has no
    // parent.
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        request.title.empty() ? nullptr : request.title.c_str(), main != nullptr ? main->gtk_window() : nullptr, action,
        save ? "保存" : "选择", "取消");
    GtkFileChooser* files = GTK_FILE_CHOOSER(chooser);
    // Several picks only for open and folder choosers; `Pending::multiple` below uses the same
    // rule, so a save answer is always a single string or null.
    gtk_file_chooser_set_select_multiple(files, !save && request.multiple);
    if (save) gtk_file_chooser_set_do_overwrite_confirmation(files, TRUE);
    // Only local files, so every answer is a plain path that `g_file_test` below can check.
    gtk_file_chooser_set_local_only(files, TRUE);
    for (const auto& filter : request.filters) {
        GtkFileFilter* f = gtk_file_filter_new();
        gtk_file_filter_set_name(f, filter.name.c_str());
        for (const auto& ext : filter.extensions) {
            // Match the extension in either letter case.
            std::string pattern = "*.";
            // Each ASCII letter becomes a bracket pair of both cases, and other bytes are copied
            // as they are: "mp3" gives "*.[mM][pP]3". An empty extension gives "*.", which matches
            // only names ending in a dot.
            for (char c : ext) {
                if (g_ascii_isalpha(c)) {
                    pattern += '[';
                    pattern += g_ascii_tolower(c);
                    pattern += g_ascii_toupper(c);
                    pattern += ']';
                } else {
                    pattern += c;
                }
            }
            gtk_file_filter_add_pattern(f, pattern.c_str());
        }
        for (const auto& type : filter.mime_types) gtk_file_filter_add_mime_type(f, type.c_str());
        gtk_file_chooser_add_filter(files, f);
    }
    if (!request.default_path.empty()) {
        const std::string& path = request.default_path;
        // An absolute path to an existing folder opens there for either kind. Otherwise only a
        // save uses it: the last component becomes the typed name, and an absolute path also opens
        // its parent folder. A relative "notes.md" sets just the name, and an open request with a
        // file path ignores it.
        if (is_absolute_path(path) && g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) {
            gtk_file_chooser_set_current_folder(files, path.c_str());
        } else if (save) {
            char* base = g_path_get_basename(path.c_str());
            if (is_absolute_path(path)) {
                char* dir = g_path_get_dirname(path.c_str());
                gtk_file_chooser_set_current_folder(files, dir);
                g_free(dir);
            }
            gtk_file_chooser_set_current_name(files, base);
            g_free(base);
        }
    }
    // The request is a reference that ends with this call, so what the response handler needs, the
    // filters included, is copied here.
    struct Pending {
        Application* app;
        std::function<void(ports::Json)> done;
        bool multiple;
        bool save;
        std::vector<ports::FileFilter> filters;
    };
    auto* pending = new Pending{this, std::move(done), !save && request.multiple, save, request.filters};
    // The unary plus turns the captureless lambda into a plain function pointer for `G_CALLBACK`.
    g_signal_connect(chooser, "response", G_CALLBACK((+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                         auto* pending = static_cast<Pending*>(data);
                         // Every final answer goes through `finish`: it calls `done` once, frees
                         // `Pending` and drops the reference `gtk_file_chooser_native_new` gave,
                         // so nothing may touch `pending` or `dialog` after it.
                         const auto finish = [pending, dialog](ports::Json answer) {
                             pending->done(std::move(answer));
                             delete pending;
                             g_object_unref(dialog);
                         };
                         // Stays null on cancel or close, and on an accepted single pick that
                         // returned no name.
                         ports::Json answer = nullptr;
                         if (response == GTK_RESPONSE_ACCEPT) {
                             GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
                             ports::Json list = ports::Json::array();
                             for (GSList* it = names; it != nullptr; it = it->next) {
                                 list.push_back(static_cast<char*>(it->data));
                             }
                             g_slist_free_full(names, g_free);
                             // Several picks answer an array, even an empty one; a single pick
                             // answers the first name only.
                             if (pending->multiple) {
                                 answer = list;
                             } else if (!list.empty()) {
                                 answer = list.front();
                             }
                         }
                         // Open answers, folders and cancelled saves are final as they are.
                         if (!pending->save || !answer.is_string()) return finish(std::move(answer));
                         // The dialog asked about overwriting the name as typed; a name that gains
                         // the filter's extension is a different file and is asked about again.
                         const std::string typed = answer.get<std::string>();
                         const std::string named = services::with_default_extension(typed, pending->filters);
                         // The name is final when the extension added nothing or the extended file
                         // does not exist yet.
                         if (named == typed || !g_file_test(named.c_str(), G_FILE_TEST_EXISTS)) return finish(named);
                         ports::MessageDialogRequest question;
                         question.kind = ports::MessageDialogRequest::Kind::warning;
                         question.confirm = true;
                         question.message = "“" + file_name(named) + "”已存在。要替换它吗？";
                         question.ok_label = "替换";
                         // The inner lambda holds its own copy of `finish`. On decline `Pending`
                         // stays alive and the response handler stays connected, so the reopened
                         // chooser's next answer runs this whole path again.
                         pending->app->show_message_dialog(question, [pending, dialog, finish, named](bool replace) {
                             if (replace) return finish(named);
                             // Back to the chooser with the full name, as when GTK's own question
                             // is declined.
                             gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), file_name(named).c_str());
                             gtk_native_dialog_show(dialog);
                         });
                     })),
                     pending);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

void Application::show_message_dialog(const ports::MessageDialogRequest& request, std::function<void(bool)> done) {
    Window* main = window("main");
    // Error and warning follow the kind; any other kind is a question when it asks for
    // confirmation and plain information otherwise.
    const GtkMessageType type = request.kind == ports::MessageDialogRequest::Kind::error     ? GTK_MESSAGE_ERROR
                                : request.kind == ports::MessageDialogRequest::Kind::warning ? GTK_MESSAGE_WARNING
                                : request.confirm                                               ? GTK_MESSAGE_QUESTION
                                                                                                : GTK_MESSAGE_INFO;
    // A hidden or missing main window gives the dialog no parent.
    GtkWidget* dialog = gtk_message_dialog_new(main != nullptr && main->is_visible() ? main->gtk_window() : nullptr,
                                               GTK_DIALOG_DESTROY_WITH_PARENT, type, GTK_BUTTONS_NONE, "%s",
                                               request.message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), request.title.empty() ? context_.product_name.c_str() : request.title.c_str());
    // Only a confirmation gets a cancel button, labelled by the request or by the default text
    // here. The OK button is always added and is the default response, so Enter accepts.
    if (request.confirm) {
        gtk_dialog_add_button(GTK_DIALOG(dialog), request.cancel_label.empty() ? "取消" : request.cancel_label.c_str(),
                              GTK_RESPONSE_CANCEL);
    }
    gtk_dialog_add_button(GTK_DIALOG(dialog), request.ok_label.empty() ? "确定" : request.ok_label.c_str(),
                          GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    auto* pending = new std::function<void(bool)>(std::move(done));
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* dialog, gint response, gpointer data) {
                         auto* done = static_cast<std::function<void(bool)>*>(data);
                         (*done)(response == GTK_RESPONSE_OK);
                         delete done;
                         // Destroyed only after the callback, so the callback may open another
                         // dialog.
                         gtk_widget_destroy(GTK_WIDGET(dialog));
                     }),
                     pending);
    gtk_widget_show_all(dialog);
}

void show_startup_failure_dialog(const std::string& title, const std::string& message) {
    // Without a display GTK cannot start, and the failure goes unshown.
    if (!gtk_init_check(nullptr, nullptr)) return;
    use_program_name_as_window_class();
    GtkWidget* dialog =
        gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s", message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    // `gtk_dialog_run` runs its own loop and blocks until the button or close.
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
}

}  // namespace quillharbor::shell
