#include "services/clipboard.h"

namespace quillharbor::services {

namespace {

class ClipboardService final : public Service {
public:
    explicit ClipboardService(std::shared_ptr<ClipboardPort> port) : port_(std::move(port)) {}

    const ServiceDeclaration& declaration() const override { return clipboard_declaration(); }

protected:
    void handle(const Invocation& call, Respond respond) override {
        if (call.command == "write_text") {
            // The label only names the copy for the page; desktop clipboards carry none.
            port_->write_secret_text(call.args.at("text").get_ref<const std::string&>());
            respond(Outcome::success());
        } else if (call.command == "read_text") {
            port_->read_text([respond = std::move(respond)](std::optional<std::string> text) {
                respond(Outcome::success(text ? Json(std::move(*text)) : Json(nullptr)));
            });
        } else {
            port_->clear();
            respond(Outcome::success());
        }
    }

private:
    std::shared_ptr<ClipboardPort> port_;
};

}  // namespace

const ServiceDeclaration& clipboard_declaration() {
    static const ServiceDeclaration declaration{
        "clipboard",
        {{"write_text", {{"text", ArgType::string}, {"label", ArgType::string, true}}, Affinity::main},
         {"read_text", {}, Affinity::main},
         {"clear", {}, Affinity::main}}};
    return declaration;
}

std::shared_ptr<Service> make_clipboard_service(std::shared_ptr<ClipboardPort> port) {
    return std::make_shared<ClipboardService>(std::move(port));
}

}  // namespace quillharbor::services
