#include "shell/clipboard.h"

#include <gtk/gtk.h>

#include <string>

#include "vault/secure_memory.h"

namespace quillharbor::shell {

namespace {

// Clipboard managers that honour this target keep no copy of the offer in their history.
constexpr const char* kSecretHint = "x-kde-passwordManagerHint";

enum Target : guint { text_target = 1, hint_target = 2 };

class GtkClipboardPort final : public services::ClipboardPort {
public:
    GtkClipboardPort() : clipboard_(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD)) {}
    ~GtkClipboardPort() override { clear_if_owned(); }

    void write_secret_text(const std::string& text) override {
        static const GtkTargetEntry targets[] = {
            {const_cast<gchar*>("UTF8_STRING"), 0, text_target},
            {const_cast<gchar*>("text/plain;charset=utf-8"), 0, text_target},
            {const_cast<gchar*>("text/plain"), 0, text_target},
            {const_cast<gchar*>("STRING"), 0, text_target},
            {const_cast<gchar*>("TEXT"), 0, text_target},
            {const_cast<gchar*>(kSecretHint), 0, hint_target},
        };
        // Taking the clipboard first lets GTK call `release` for any earlier offer of ours.
        vault::SecureBytes offered = vault::SecureBytes::copy_of(text);
        if (gtk_clipboard_set_with_data(clipboard_, targets, G_N_ELEMENTS(targets), &GtkClipboardPort::provide,
                                        &GtkClipboardPort::release, this)) {
            text_ = std::move(offered);
            owned_ = true;
        }
        // No gtk_clipboard_set_can_store: the offer must not outlive the program in a
        // clipboard store.
    }

    void read_text(std::function<void(std::optional<std::string>)> done) override {
        if (owned_) {
            done(std::string(text_.view()));
            return;
        }
        auto* callback = new std::function<void(std::optional<std::string>)>(std::move(done));
        gtk_clipboard_request_text(
            clipboard_,
            [](GtkClipboard*, const gchar* text, gpointer data) {
                auto* done = static_cast<std::function<void(std::optional<std::string>)>*>(data);
                (*done)(text ? std::optional<std::string>(text) : std::nullopt);
                delete done;
            },
            callback);
    }

    void clear() override {
        if (!owned_) {
            // Someone else's text: take the clipboard with nothing in it, then let go.
            gtk_clipboard_set_text(clipboard_, "", 0);
        }
        gtk_clipboard_clear(clipboard_);
        forget();
    }

    void clear_if_owned() override {
        if (owned_) gtk_clipboard_clear(clipboard_);
        forget();
    }

private:
    static void provide(GtkClipboard*, GtkSelectionData* data, guint info, gpointer self) {
        auto* port = static_cast<GtkClipboardPort*>(self);
        if (info == hint_target) {
            static const guchar secret[] = "secret";
            gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8, secret, 6);
        } else {
            gtk_selection_data_set_text(data, reinterpret_cast<const gchar*>(port->text_.data()),
                                        static_cast<gint>(port->text_.size()));
        }
    }

    // Another program took the clipboard, or ours was cleared.
    static void release(GtkClipboard*, gpointer self) { static_cast<GtkClipboardPort*>(self)->forget(); }

    void forget() {
        owned_ = false;
        text_.reset();
    }

    GtkClipboard* clipboard_;
    vault::SecureBytes text_;
    bool owned_ = false;
};

}  // namespace

std::shared_ptr<services::ClipboardPort> make_gtk_clipboard() { return std::make_shared<GtkClipboardPort>(); }

}  // namespace quillharbor::shell
