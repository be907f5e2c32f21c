/*
 * Defines the clipboard service through a static declaration table. Each command lists its
 * arguments, runs with main affinity, and forwards to the service's ClipboardPort. write_text and
 * clear answer at once, while read_text answers later through the port's callback.
 */
#include "services/clipboard.h"

namespace quillharbor::services {

namespace {

class ClipboardService final : public Service {
public:
    explicit ClipboardService(std::shared_ptr<ClipboardPort> port) : port(std::move(port)) {}

    const ServiceDeclaration& declaration() const override { return clipboard_declaration(); }

    std::shared_ptr<ClipboardPort> port;
};

}  // namespace

const ServiceDeclaration& clipboard_declaration() {
    // The declaration is built on the first call and the same object is returned from then on.
    static const ServiceDeclaration declaration{
        "clipboard",
        {{"write_text", {{"text", ArgType::string}, {"label", ArgType::string, true}}, Affinity::main,
          [](ClipboardService& clipboard, const Args& args) {
              // The label only names the copy for the page; desktop clipboards carry none.
              clipboard.port->write_secret_text(args.value("text").get_ref<const std::string&>());
              return Outcome::success();
          }},
         {"read_text", {}, Affinity::main,
          [](ClipboardService& clipboard, const Args&, Respond respond) {
              clipboard.port->read_text([respond = std::move(respond)](std::optional<std::string> text) {
                  // An empty optional becomes Json null, so the page gets null when the clipboard
                  // holds no text.
                  respond(Outcome::success(text ? Json(std::move(*text)) : Json(nullptr)));
              });
          }},
         {"clear", {}, Affinity::main, [](ClipboardService& clipboard, const Args&) {
              clipboard.port->clear();
              return Outcome::success();
          }}}};
    return declaration;
}

std::shared_ptr<Service> make_clipboard_service(std::shared_ptr<ClipboardPort> port) {
    return std::make_shared<ClipboardService>(std::move(port));
}

}  // namespace quillharbor::services
