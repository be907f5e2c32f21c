#include "services/clipboard.h"

namespace quillharbor::services {

namespace {

class ClipboardService final : public Service {
public:
    explicit ClipboardService(std::shared_ptr<ClipboardPort> port) : port_(std::move(port)) {}

    std::string_view name() const override { return "clipboard"; }
    bool implements(std::string_view command) const override {
        return command == "write_text" || command == "read_text" || command == "clear";
    }
    Affinity affinity(std::string_view) const override { return Affinity::main; }

    void invoke(const Invocation& call, Respond respond) override {
        if (call.command == "write_text") {
            auto text = call.args.find("text");
            if (text == call.args.end() || !text->is_string()) {
                respond(Outcome::failure("text 参数必须是文本"));
                return;
            }
            // The label only names the copy for the page; desktop clipboards carry none.
            port_->write_secret_text(text->get_ref<const std::string&>());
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

std::shared_ptr<Service> make_clipboard_service(std::shared_ptr<ClipboardPort> port) {
    return std::make_shared<ClipboardService>(std::move(port));
}

}  // namespace quillharbor::services
