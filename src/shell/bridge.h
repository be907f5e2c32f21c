#pragma once
// Routes the page's requests: own commands to the command handler, service commands through
// the permission list to their service. Every answer reaches `respond` on the main thread.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bridge/request.h"
#include "commands/registry.h"
#include "config/app_config.h"
#include "services/service.h"
#include "support/result.h"
#include "support/worker_pool.h"

namespace quillharbor::shell {

using services::Json;
using services::Outcome;
using services::Respond;

using bridge::BridgeRequest;
using bridge::kMaxRequestBytes;
using bridge::kMaxRequestDepth;
using bridge::make_launch_key;
using bridge::parse_bridge_message;

// Answers a request on the main thread and reports whether the name was one of its own.
using OwnCommandHandler = std::function<bool(const std::string& name, const Json& args, Respond respond)>;
using PostToMain = std::function<void(std::function<void()>)>;

class Bridge {
public:
    Bridge(std::string launch_key, std::string page_origin, std::vector<config::PermissionEntry> permissions,
           WorkerPool& pool, PostToMain post_to_main);

    void add_service(std::shared_ptr<services::Service> service);
    void set_own_command_handler(OwnCommandHandler handler);

    // Called on the main thread.
    void handle(BridgeRequest request, Respond respond);

private:

    std::string launch_key_;
    std::string page_origin_;
    std::vector<config::PermissionEntry> permissions_;
    WorkerPool& pool_;
    PostToMain post_to_main_;
    std::thread::id main_thread_ = std::this_thread::get_id();  // the bridge is made on the main thread
    commands::CommandRegistry routes_;  // every command of the services added, with its service
    std::map<std::string, std::unique_ptr<WorkerPool>> serial_;  // one thread per serial service
    OwnCommandHandler own_commands_;
};

}  // namespace quillharbor::shell
