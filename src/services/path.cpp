#include "services/path.h"

#include "support/paths.h"

namespace quillharbor::services {

namespace {

class PathService final : public SimpleService {
public:
    PathService() : SimpleService(path_declaration()) {
        add("join", [](const Invocation& call) {
            std::string joined;
            for (const auto& part : call.args["paths"]) {
                if (!part.is_string()) return Outcome::failure("paths 参数必须是文本列表");
                const auto text = part.get<std::string>();
                if (text.find('\0') != std::string::npos) return Outcome::failure("路径中不能包含空字符");
                joined = joined.empty() ? text : join_path(joined, text);
            }
            return Outcome::success(joined);
        });
    }
};

}  // namespace

const ServiceDeclaration& path_declaration() {
    static const ServiceDeclaration declaration{"path", {{"join", {{"paths", ArgType::array}}, Affinity::main}}};
    return declaration;
}

std::shared_ptr<Service> make_path_service() { return std::make_shared<PathService>(); }

}  // namespace quillharbor::services
