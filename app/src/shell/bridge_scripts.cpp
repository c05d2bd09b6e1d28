/*
 * Holds the JavaScript that links the page to the application, and builds the small texts that go
 * back to it. A call runs from invoke through the backend's transport to the application, and
 * returns as an envelope whose `ok` decides whether the promise resolves or rejects. Events take
 * the other way: a delivery script calls runHandler with the number that listen gave the handler.
 * The scripts depend on each other through globals on window, so they must run in the order
 * page_scripts gives.
 */
#include "shell/bridge_scripts.hpp"

namespace varnel::app::shell {

// Does nothing when the bridge is already there or no transport function was left for it. The
// transport moves into a local variable before the page's own scripts can see it. Binary arguments
// travel as an array of numbers under "bytes", and a view sends just its own part of the buffer;
// other arguments go under "payload". listen stores the handler before it asks the application, so
// an event that overtakes the answer still finds it, and a refusal takes it out again.
std::string_view bridge_script() {
  return R"JS((function () {
  'use strict';
  if (window.__VARNEL_INTERNALS__) return;
  var send = window.__VARNEL_TRANSPORT__;
  try { delete window.__VARNEL_TRANSPORT__; } catch (e) { window.__VARNEL_TRANSPORT__ = undefined; }
  if (typeof send !== 'function') return;
  var handlers = new Map();
  var nextHandler = 1;
  function invoke(cmd, args) {
    if (args === undefined || args === null) args = {};
    var msg = { cmd: String(cmd) };
    if (args instanceof ArrayBuffer) {
      msg.bytes = Array.from(new Uint8Array(args));
    } else if (ArrayBuffer.isView(args)) {
      msg.bytes = Array.from(new Uint8Array(args.buffer, args.byteOffset, args.byteLength));
    } else {
      msg.payload = args;
    }
    var text;
    try { text = JSON.stringify(msg); } catch (e) { return Promise.reject(String(e)); }
    return Promise.resolve().then(function () { return send(text); }).then(function (envelope) {
      if (envelope && envelope.ok === true) return envelope.value;
      throw envelope ? envelope.value : 'no answer';
    });
  }
  function runHandler(id, data) {
    var fn = handlers.get(id);
    if (fn) fn(data);
  }
  Object.defineProperty(window, '__VARNEL_INTERNALS__', {
    value: Object.freeze({ invoke: invoke, runHandler: runHandler })
  });
  var bridge = {
    core: Object.freeze({ invoke: invoke }),
    event: Object.freeze({
      listen: function (event, handler) {
        if (typeof handler !== 'function') return Promise.reject('handler is not a function');
        var id = nextHandler++;
        handlers.set(id, handler);
        return invoke('shell:event|listen', { event: String(event), handler: id }).then(function (eventId) {
          return function () { return invoke('shell:event|unlisten', { event: String(event), eventId: eventId }); };
        }, function (err) { handlers.delete(id); throw err; });
      }
    })
  };
  Object.defineProperty(window, '__VARNEL__', { value: bridge, enumerable: true });
})();
)JS";
}

// Can add its section because the bridge object, unlike its parts, is not frozen. A second run
// finds `process` set and returns. exit without a code sends 0.
std::string_view process_bridge_script() {
  return R"JS((function () {
  'use strict';
  var bridge = window.__VARNEL__;
  if (!bridge || bridge.process) return;
  var invoke = window.__VARNEL_INTERNALS__.invoke;
  bridge.process = Object.freeze({
    exit: function (code) { return invoke('shell:process|exit', { code: code === undefined ? 0 : code }); },
    relaunch: function () { return invoke('shell:process|restart', {}); }
  });
})();
)JS";
}

// Here postMessage itself returns a promise of the reply, so no ids are needed. Without the
// message handler no transport is set, and bridge_script then defines nothing.
std::string_view webkit_transport_script() {
  return R"JS((function () {
  'use strict';
  var h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.varnel;
  if (!h) return;
  window.__VARNEL_TRANSPORT__ = function (text) {
    return h.postMessage(text).then(function (reply) { return JSON.parse(reply); });
  };
})();
)JS";
}

// Web messages have no reply of their own, so each call gets an id and waits in `pending` until a
// message with that id arrives. The entry is removed before it is settled, so a second answer is
// ignored, as are messages with an unknown id. A refusal also resolves here; invoke turns it into
// a rejection.
std::string_view web_message_transport_script() {
  return R"JS((function () {
  'use strict';
  var wv = window.chrome && window.chrome.webview;
  if (!wv) return;
  var pending = new Map();
  var next = 1;
  wv.addEventListener('message', function (ev) {
    var m = ev.data;
    if (typeof m === 'string') { try { m = JSON.parse(m); } catch (e) { return; } }
    if (!m || typeof m.id !== 'number' || !pending.has(m.id)) return;
    var settle = pending.get(m.id);
    pending.delete(m.id);
    settle({ ok: m.ok === true, value: m.value });
  });
  window.__VARNEL_TRANSPORT__ = function (text) {
    var id = next++;
    var msg = JSON.parse(text);
    msg.id = id;
    return new Promise(function (resolve) {
      pending.set(id, resolve);
      wv.postMessage(JSON.stringify(msg));
    });
  };
})();
)JS";
}

// The reply's JSON is inserted as it stands, so it must already be valid. Id 7 with ok and an
// empty text gives {"id":7,"ok":true,"value":null}.
std::string settle_message(std::uint64_t id, const Reply& reply) {
  std::string out = "{\"id\":" + std::to_string(id) + (reply.ok ? ",\"ok\":true,\"value\":" : ",\"ok\":false,\"value\":");
  out += reply.json.empty() ? "null" : reply.json;
  out += '}';
  return out;
}

// The result holds views: the text behind `transport` must live as long as they are used.
std::vector<std::string_view> page_scripts(std::string_view transport) {
  return {transport, bridge_script(), process_bridge_script()};
}

// The wrapper becomes a JavaScript expression unquoted, so it must be complete JSON. The leading
// test makes the script a no-op in a page without the bridge.
std::string event_delivery_script(std::uint64_t handler, std::string_view wrapper_json) {
  std::string out = "window.__VARNEL_INTERNALS__ && window.__VARNEL_INTERNALS__.runHandler(";
  out += std::to_string(handler);
  out += ", ";
  out += wrapper_json;
  out += ");";
  return out;
}

}  // namespace varnel::app::shell
