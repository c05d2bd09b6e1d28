#pragma once
// The scripts every window backend puts into each page before the page's own scripts, in order:
//   1. the backend's transport (how a message reaches the application and its reply comes back):
//      webkit_transport_script() or web_message_transport_script();
//   2. bridge_script(): the global object window.__VARNEL__ with core.invoke(cmd, args) and
//      event.listen(event, handler), and the internal command entry
//      window.__VARNEL_INTERNALS__.invoke(cmd, args);
//   3. process_bridge_script(): adds __VARNEL__.process {exit(code), relaunch()} when, and only
//      when, the global object exists.
// A transport is a function window.__VARNEL_TRANSPORT__(messageText) returning a promise of the
// envelope {ok, value}; the bridge takes it and removes it from the page.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "shell/reply.hpp"

namespace varnel::app::shell {

// The name of WebKit's script message handler (window.webkit.messageHandlers.varnel).
inline constexpr std::string_view kMessageHandlerName = "varnel";

std::string_view bridge_script();
std::string_view process_bridge_script();

// Posts through a WebKit script message handler with reply; the reply is the envelope's JSON text.
std::string_view webkit_transport_script();
// Posts through window.chrome.webview; the application answers each message, which carries an
// "id", with a web message {"id": n, "ok": ..., "value": ...} (settle_message).
std::string_view web_message_transport_script();
std::string settle_message(std::uint64_t id, const Reply& reply);

// The page scripts of a backend: its transport, then the bridge, then the process section.
std::vector<std::string_view> page_scripts(std::string_view transport);

// The script that hands one event wrapper to the page's handler number `handler`.
std::string event_delivery_script(std::uint64_t handler, std::string_view wrapper_json);

}  // namespace varnel::app::shell
