#include "framework/gtk/bridge_script.h"

#include "framework/app.h"
#include "framework/json.h"

namespace corvanta::fw::gtk {

std::string bridge_script(const std::string& invoke_key, const std::string& handler_name) {
    std::string key = dump(Json(invoke_key));
    std::string name = dump(Json(handler_name));
    std::string call_url = dump(Json(std::string(kPageOrigin) + kBulkCallPath));
    return R"JS((function () {
  'use strict';
  const key = )JS" + key + R"JS(;
  const port = window.webkit.messageHandlers[)JS" + name + R"JS(];
  const post = port.postMessage.bind(port);
  const callUrl = )JS" + call_url + R"JS(;
  const bulkLimit = )JS" + std::to_string(kBulkBytes) + R"JS(;
  const fetchPage = window.fetch.bind(window);
  // A request's own failure is an error of the engine's and is passed on as it is.
  const failed = function (e) { return Promise.reject(e && e.message !== undefined ? e.message : String(e)); };
  const encoder = new TextEncoder();
  // The body goes as bytes: a text body costs the GTK thread a conversion of its own.
  const bulk = function (body) {
    return fetchPage(callUrl, { method: 'POST', body: encoder.encode(body), cache: 'no-store' })
      .then(function (res) { return res.text(); }, failed)
      .then(function (text) { return settle(text, text); });
  };
  // Reads an answer's envelope.
  function settle(message, e) {
    let r;
    try { r = JSON.parse(message); } catch (_) { return Promise.reject(message === undefined ? String(e) : message); }
    if (r === null || typeof r !== 'object' || typeof r.ok !== 'boolean') return Promise.reject(message);
    return r.ok ? r.value : Promise.reject(r.error);
  }
  function invoke(cmd, args) {
    if (typeof cmd !== 'string') return Promise.reject('command name must be a string');
    // The arguments cross as text: the native side parses them off its main thread.
    let text;
    try {
      text = JSON.stringify(args === undefined ? null : args);
    } catch (e) {
      return Promise.reject(e && e.message !== undefined ? e.message : String(e));
    }
    if (text === undefined) text = 'null';
    if (text.length > bulkLimit) return bulk(key + '\n' + JSON.stringify(cmd) + '\n' + text);
    // The answer comes back as the rejection's text, success or not; anything else that
    // rejects is an error of the engine's own and is passed on as it is.
    return post({ key: key, cmd: cmd, args: text })
      .then(function () { return Promise.reject('no answer'); }, function (e) {
        return settle(typeof e === 'string' ? e : e && e.message, e);
      });
  }
  const listeners = new Map();
  let nextId = 1;
  function listen(event, handler) {
    const id = nextId++;
    if (!listeners.has(event)) listeners.set(event, new Map());
    listeners.get(event).set(id, handler);
    const drop = function () { const m = listeners.get(event); if (m) m.delete(id); };
    return invoke('plugin:event|listen', { event: event, handler: id }).then(function () {
      return function unlisten() {
        drop();
        return invoke('plugin:event|unlisten', { event: event, eventId: id });
      };
    }, function (e) { drop(); return Promise.reject(e); });
  }
  // Events come in batches of [name, payload], in the order they were emitted. The listeners
  // are looked up per event, so one that unlistens gets nothing after the event it was in.
  Object.defineProperty(window, '__corvantaEvent', {
    value: function (batch) {
      for (let i = 0; i < batch.length; i++) {
        const event = batch[i][0], payload = batch[i][1];
        const m = listeners.get(event);
        if (!m) continue;
        m.forEach(function (fn, id) {
          try { fn({ event: event, id: id, payload: payload }); } catch (e) { console.error(e); }
        });
      }
    }
  });
  Object.defineProperty(window, 'corvantaBridge', {
    value: Object.freeze({ invoke: invoke, listen: listen, pattern: Object.freeze({ pattern: 'brownfield' }) }),
    writable: false, configurable: false, enumerable: true
  });
})();)JS";
}

}  // namespace corvanta::fw::gtk
