/*
 * Joins path parts for the page on the main thread; the service itself holds no state.
 */
#include "services/path.h"

#include "support/paths.h"

namespace quillharbor::services {

namespace {

class PathService final : public Service {
public:
    const ServiceDeclaration& declaration() const override { return path_declaration(); }
};

}  // namespace

const ServiceDeclaration& path_declaration() {
    static const ServiceDeclaration declaration{
        "path",
        {{"join", {{"paths", ArgType::array}}, Affinity::main, [](PathService&, const Args& args) {
              // Parts fold left through join_path, and while the result is still empty the next
              // part is taken as given. So ["", "a"] yields "a" and an empty list yields "". Any
              // non-text part or embedded NUL fails the whole call.
              std::string joined;
              for (const auto& part : args.value("paths")) {
                  if (!part.is_string()) return Outcome::failure("paths 参数必须是文本列表");
                  const auto text = part.get<std::string>();
                  if (text.find('\0') != std::string::npos) return Outcome::failure("路径中不能包含空字符");
                  joined = joined.empty() ? text : join_path(joined, text);
              }
              return Outcome::success(joined);
          }}}};
    return declaration;
}

std::shared_ptr<Service> make_path_service() { return std::make_shared<PathService>(); }

}  // namespace quillharbor::services
