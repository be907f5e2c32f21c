#pragma once
#include <string>

namespace quillharbor::shell {

// The page's window.Notification over the notification service, put into the packaged page
// right after the bridge script. Nothing of it throws into the page: failures become the
// "error" event of the notification, or the permission "denied".
std::string notification_script();

}  // namespace quillharbor::shell
