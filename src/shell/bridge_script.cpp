#include "shell/bridge_script.h"

namespace quillharbor::shell {

std::string bridge_script(const std::string& launch_key, const std::string& handler_name) {
    // The key lives only in this closure; the page reaches it through invoke alone.
    std::string script = R"JS((() => {
  "use strict";
  const key = "@KEY@";
  const handler = window.webkit.messageHandlers["@HANDLER@"];
  const channels = new Map();
  let nextChannel = 1;
  const text = (value) => (value instanceof Error ? value.message : String(value));
  function invoke(name, args) {
    let payload;
    try {
      payload = JSON.stringify({ name: String(name), args: args === undefined || args === null ? {} : args, key });
    } catch (error) {
      return Promise.reject(text(error));
    }
    return handler.postMessage(payload).then(
      (answer) => {
        const reply = JSON.parse(answer);
        if (reply.ok) return reply.value;
        throw reply.error;
      },
      (error) => {
        throw text(error);
      });
  }
  function channel(callback) {
    const id = nextChannel++;
    channels.set(id, callback);
    return id;
  }
  function unchannel(id) {
    channels.delete(id);
  }
  function deliver(id, message) {
    const callback = channels.get(id);
    if (callback) callback(message);
  }
  Object.defineProperty(window, "__QUILLHARBOR__", {
    value: Object.freeze({ desktop: true, invoke, channel, unchannel, deliver }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
  window.confirm = (message) =>
    invoke("plugin:dialog|confirm", { message: message === undefined ? "" : String(message) });
  window.alert = (message) => {
    invoke("plugin:dialog|message", { message: message === undefined ? "" : String(message) }).catch(() => {});
  };
})();
)JS";
    const auto replace = [&script](const std::string& marker, const std::string& value) {
        for (auto at = script.find(marker); at != std::string::npos; at = script.find(marker, at + value.size())) {
            script.replace(at, marker.size(), value);
        }
    };
    replace("@KEY@", launch_key);
    replace("@HANDLER@", handler_name);
    return script;
}

}  // namespace quillharbor::shell
