/*
 * Declares the dialog service as a table of four commands, each of which hands off to
 * DialogService. DialogService builds a FileDialogRequest or a MessageDialogRequest and passes it
 * to the shell's Dialogs port. No command returns a value directly; the Respond object is moved in
 * and captured by the port's callback, which answers later. Options are read leniently, while
 * top-level message, title and kind come from the declared, decoder-checked Args.
 */
#include "services/dialog.h"

namespace quillharbor::services {

namespace {

using ports::FileDialogRequest;
using ports::FileFilter;
using ports::MessageDialogRequest;

// For example, {"options":[1]} is not an object, so the argument object itself is used as the
// options.
const Json& options_of(const Json& args) {
    static const Json empty = Json::object();
    auto it = args.find("options");
    if (it != args.end() && it->is_object()) return *it;
    return args.is_object() ? args : empty;
}

std::string string_or(const Json& object, const char* key, std::string fallback = {}) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : fallback;
}

bool bool_or(const Json& object, const char* key, bool fallback = false) {
    auto it = object.find(key);
    return it != object.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

class DialogService final : public Service {
public:
    explicit DialogService(ports::Dialogs& dialogs) : dialogs(dialogs) {}

    const ServiceDeclaration& declaration() const override { return dialog_declaration(); }

    void file_dialog(FileDialogRequest::Kind kind, const Args& args, Respond respond) {
        // The options are the nested object, or the arguments themselves when it is absent;
        // their keys keep their own checks.
        const Json& options = options_of(args.object());
        FileDialogRequest request;
        // open and save share this path. A save request still reads directory and multiple when
        // they are given.
        request.kind = kind;
        request.title = string_or(options, "title");
        request.directory = bool_or(options, "directory");
        request.multiple = bool_or(options, "multiple");
        request.default_path = string_or(options, "defaultPath");
        if (auto it = options.find("filters"); it != options.end() && it->is_array()) {
            for (const auto& filter : *it) {
                // Filter entries that are not objects are skipped. Strings are kept and other
                // entries are dropped.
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
        // A default path containing NUL fails the call before the dialog is requested.
        if (request.default_path.find('\0') != std::string::npos) {
            respond(Outcome::failure("路径中不能包含空字符"));
            return;
        }
        dialogs.show_file_dialog(request, [respond](Json answer) { respond(Outcome::success(std::move(answer))); });
    }

    void message_dialog(bool confirm, const Args& args, Respond respond) {
        const Json& options = options_of(args.object());
        // The declared keys, as the decoder checked them.
        const auto declared = [&](const char* key) { return args.has(key) ? *args.text(key) : std::string(); };
        MessageDialogRequest request;
        request.confirm = confirm;
        request.message = declared("message");
        // A title in options wins. For example, {"title":"A","options":{"title":"B"}} gives "B".
        // Without nested options, both lookups read the same top-level key.
        request.title = string_or(options, "title", declared("title"));
        const std::string kind = string_or(options, "kind", declared("kind"));
        // Kinds other than warning and error give info.
        request.kind = kind == "warning" ? MessageDialogRequest::Kind::warning
                       : kind == "error" ? MessageDialogRequest::Kind::error
                                         : MessageDialogRequest::Kind::info;
        request.ok_label = string_or(options, "okLabel");
        request.cancel_label = string_or(options, "cancelLabel");
        // confirm is captured by value. message answers null after the dialog closes, and confirm
        // answers the user's bool.
        dialogs.show_message_dialog(request, [respond, confirm](bool agreed) {
            respond(Outcome::success(confirm ? Json(agreed) : Json(nullptr)));
        });
    }

    // Only a reference is held, so the Dialogs object must outlive the service.
    ports::Dialogs& dialogs;
};

}  // namespace

const ServiceDeclaration& dialog_declaration() {
    // open and save take one optional options object. message and confirm take four optional
    // arguments.
    const std::vector<ArgDeclaration> file{{"options", ArgType::object, true}};
    const std::vector<ArgDeclaration> message{{"message", ArgType::string, true},
                                              {"title", ArgType::string, true},
                                              {"kind", ArgType::string, true},
                                              {"options", ArgType::object, true}};
    // The static table is built on the first call, copying these argument lists, and is reused
    // afterwards.
    static const ServiceDeclaration declaration{
        "dialog",
        {{"open", file, Affinity::main,
          [](DialogService& dialog, const Args& args, Respond respond) {
              dialog.file_dialog(FileDialogRequest::Kind::open, args, std::move(respond));
          }},
         {"save", file, Affinity::main,
          [](DialogService& dialog, const Args& args, Respond respond) {
              dialog.file_dialog(FileDialogRequest::Kind::save, args, std::move(respond));
          }},
         {"message", message, Affinity::main,
          [](DialogService& dialog, const Args& args, Respond respond) {
              dialog.message_dialog(false, args, std::move(respond));
          }},
         {"confirm", message, Affinity::main, [](DialogService& dialog, const Args& args, Respond respond) {
              dialog.message_dialog(true, args, std::move(respond));
          }}}};
    return declaration;
}

std::shared_ptr<Service> make_dialog_service(ports::Dialogs& dialogs) { return std::make_shared<DialogService>(dialogs); }

}  // namespace quillharbor::services
