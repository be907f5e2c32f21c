#include "shell/bridge.h"

#include <sodium.h>

#include <atomic>

namespace quillharbor::shell {

namespace {

constexpr std::string_view kServicePrefix = "plugin:";

bool constant_time_equal(const std::string& a, const std::string& b) {
    return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

Bridge::Bridge(std::string launch_key, std::string page_origin, std::vector<config::PermissionEntry> permissions,
               WorkerPool& pool, PostToMain post_to_main)
    : launch_key_(std::move(launch_key)),
      page_origin_(std::move(page_origin)),
      permissions_(std::move(permissions)),
      pool_(pool),
      post_to_main_(std::move(post_to_main)) {}

void Bridge::add_service(std::shared_ptr<services::Service> service) { routes_.add_service(std::move(service)); }

void Bridge::set_own_command_handler(OwnCommandHandler handler) { own_commands_ = std::move(handler); }

void Bridge::handle(BridgeRequest request, Respond respond) {
    const std::string& name = request.name;
    // A request from any other page, or one that does not carry this launch's key, reaches
    // nothing: the key lives only inside the bridge script of the packaged page.
    if (request.origin != page_origin_ || !constant_time_equal(request.key, launch_key_)) {
        respond(Outcome::failure("Command " + name + " refused: the request does not come from the packaged page"));
        return;
    }
    if (!request.args.is_object()) request.args = Json::object();

    if (name.compare(0, kServicePrefix.size(), kServicePrefix) != 0) {
        if (!own_commands_ || !own_commands_(name, request.args, respond)) {
            respond(Outcome::failure("Command " + name + " not found"));
        }
        return;
    }

    const auto bar = name.find('|', kServicePrefix.size());
    const std::string service_name =
        bar == std::string::npos ? std::string() : name.substr(kServicePrefix.size(), bar - kServicePrefix.size());
    const std::string command = bar == std::string::npos ? std::string() : name.substr(bar + 1);
    if (!config::permitted(permissions_, service_name, command, request.window)) {
        respond(Outcome::failure("Command " + name + " not allowed by ACL"));
        return;
    }
    const commands::CommandEntry* route = routes_.find(name);
    if (route == nullptr || route->service == nullptr) {
        respond(Outcome::failure("Command " + name + " not found"));
        return;
    }
    services::Service* service = route->service.get();
    const services::ServiceCommand* declared = route->command;

    services::Invocation call{command, std::move(request.args), std::move(request.window)};
    // The page's reply may be used only once, also when a service throws after it has answered.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    if (route->affinity == services::Affinity::main || route->affinity == services::Affinity::own_thread) {
        // A command may still answer from a thread of its service (the SQL connections' do);
        // those answers travel through the main loop like a worker's.
        Respond once = [post = post_to_main_, main = main_thread_, respond = std::move(respond),
                        answered](Outcome outcome) mutable {
            if (answered->exchange(true)) return;
            if (std::this_thread::get_id() == main) {
                respond(std::move(outcome));
                return;
            }
            post([respond = std::move(respond), outcome = std::move(outcome)]() mutable { respond(std::move(outcome)); });
        };
        try {
            service->invoke(*declared, call, once);
        } catch (const std::exception& error) {
            once(Outcome::failure(error.what()));
        }
        return;
    }
    // Answers from workers go back to the main thread before they reach the page.
    WorkerPool* runner = &pool_;
    if (route->affinity == services::Affinity::serial) {
        auto& queue = serial_[service_name];
        if (!queue) queue = std::make_unique<WorkerPool>(1);
        runner = queue.get();
    }
    Respond to_main = [post = post_to_main_, respond = std::move(respond), answered](Outcome outcome) mutable {
        if (answered->exchange(true)) return;
        post([respond = std::move(respond), outcome = std::move(outcome)]() mutable { respond(std::move(outcome)); });
    };
    runner->post([service, declared, call = std::move(call), to_main = std::move(to_main)]() mutable {
        try {
            // A copy: the handler below still needs a callable answer.
            service->invoke(*declared, call, to_main);
        } catch (const std::exception& error) {
            to_main(Outcome::failure(error.what()));
        }
    });
}

}  // namespace quillharbor::shell
