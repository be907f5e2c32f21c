#pragma once
// The notification service "notification": desktop notifications through the notification
// server on the session bus (org.freedesktop.Notifications). Permission means that a server
// is there to show them: one owns the name, or the bus can start one.
//
// Commands:
//   is_permission_granted {}                          → bool
//   request_permission {}                             → "granted" | "denied"
//   permission_state {}                               → "granted" | "denied"
//   notify {options: {title, body?, icon?}}           → null once the server has taken it;
//                                                       rejects with a plain text otherwise
// Every bus call gives up after `timeout`, so a server that never answers cannot hold a
// worker (or the page's promise) for ever.
#include <chrono>
#include <memory>
#include <string_view>

#include "services/service.h"

namespace quillharbor::services {

inline constexpr std::string_view kNotificationAppName = "栖羽台";

const ServiceDeclaration& notification_declaration();
std::shared_ptr<Service> make_notification_service(std::chrono::milliseconds timeout = std::chrono::seconds(5));

}  // namespace quillharbor::services
