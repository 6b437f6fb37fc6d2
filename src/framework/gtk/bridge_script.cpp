/*
 * Builds the JavaScript that gives a page its calls to the native side and its event listeners. In
 * that script, invoke first searches the arguments for byte arrays: a call with none and with
 * short text goes out as a script message, while one with bytes or long text is POSTed to the call
 * URL as a single blob. Both routes end in settle, which reads the envelope and, when it names a
 * ticket, fetches the real answer from the answer URL. Listeners sit in a map shared by listen and
 * the batch function that native code calls with events.
 */
#include "framework/gtk/bridge_script.h"

#include "framework/app.h"
#include "framework/bridge.h"
#include "framework/json.h"

namespace corvanta::fw::gtk {

// The URLs are fixed in the text when a view's content manager is made, so the endpoint has to be
// started before that. Empty URLs are falsy in the script and select the message route: withBytes
// then writes each Uint8Array into the JSON as a plain array, and long text is no longer diverted
// to bulk. The handler must be one registered with reply, because invoke takes its answer from the
// rejection of postMessage; a message that resolves instead is reported as 'no answer'.
std::string bridge_script(const std::string& invoke_key, const std::string& handler_name, const std::string& call_url,
                          const std::string& answer_url) {
    // Dumping a string as JSON yields a quoted and escaped literal that can be pasted straight
    // into script: a"b becomes "a\"b", where the raw text would end the literal early and stop the
    // whole script from parsing. The escaping lasts only until the script is parsed. At run time
    // the key is the raw text again, sent as a field of a message or as the first line of a bulk
    // body, ahead of the command and layout lines. A key containing a newline would therefore
    // shift those header lines.
    std::string key = dump(Json(invoke_key));
    // Used as a property lookup on messageHandlers, so the name need not be a valid identifier,
    // but it has to equal the name the content manager registered. With no such handler the lookup
    // gives undefined, reading postMessage from it throws, and the script ends before
    // corvantaBridge is defined. The function is bound once at document start, so page code that
    // later replaces window.webkit does not change where calls go.
    std::string name = dump(Json(handler_name));
    // Must carry no query of its own, since bulk appends '?' and a random hex id. That id is made
    // once per call, outside postBytes, so a first try and its two possible resends share one URL,
    // and on_bulk combines it with the channel to recognise the running call. Making a new id for
    // a resend would let the same command run twice.
    std::string url = dump(Json(call_url));
    // The ticket is appended to this directly, so the URL has to end exactly where a ticket can
    // follow. The Content-Type of what comes back selects the decoding. For parts, a layout of
    // ["n",3,2] means three bytes, then two bytes, then the envelope, in which the string NUL +
    // "n:1" is replaced by the second part. For pieces, [8,[["a"],3]] means the 8-byte skeleton
    // {"a":[]} followed by 1,2, which is wrapped in brackets, parsed and pushed to give
    // {"a":[1,2]}.
    std::string answers = dump(Json(answer_url));
    // Limits and type names are spliced in from the C++ constants, so changing one changes the
    // script with it; the script text itself must not contain the raw string's closing sequence.
    // The limits use different units: bulkLimit is compared with text.length, which counts UTF-16
    // units, and callLimit with the blob's size in bytes. A plain array crosses as bytes from
    // byteRun elements on, if asBytes accepts it: 255 passes, but 256 & 255 is 0, so one 256
    // leaves the array as text, as do -1 and 1.5. A handler is stored before its listen call is
    // sent, so an event arriving ahead of the answer still reaches it.
    return R"JS((function () {
  'use strict';
  const key = )JS" + key + R"JS(;
  const port = window.webkit.messageHandlers[)JS" + name + R"JS(];
  const post = port.postMessage.bind(port);
  const callUrl = )JS" + url + R"JS(;
  const bulkLimit = )JS" + std::to_string(kBulkBytes) + R"JS(;
  const byteRun = )JS" + std::to_string(kByteRun) + R"JS(;
  const answerUrl = )JS" + answers + R"JS(;
  const callLimit = )JS" + std::to_string(kMaxCallBytes) + R"JS(;
  const tooLarge = )JS" + dump(Json(kCallTooLarge)) + R"JS(;
  const partsType = )JS" + dump(Json(kPartsType)) + R"JS(;
  const piecesType = )JS" + dump(Json(kPiecesType)) + R"JS(;
  const decoder = new TextDecoder();
  const fetchPage = window.fetch.bind(window);
  const random = crypto.getRandomValues.bind(crypto);
  const PageBlob = window.Blob;
  // A request's own failure is an error of the engine's and is passed on as it is.
  const failed = function (e) { return Promise.reject(e && e.message !== undefined ? e.message : String(e)); };
  // The array of numbers that bytes stand for; filling an array made to size measured several
  // times faster here than Array.from or push.
  const numbers = function (bytes) {
    const a = new Array(bytes.length);
    for (let i = 0; i < bytes.length; i++) a[i] = bytes[i];
    return a;
  };
  // The page's turn between two pieces of an answer: a message, which waits for no timer.
  const turns = new MessageChannel();
  const waiting = [];
  turns.port1.onmessage = function () { const go = waiting.shift(); if (go) go(); };
  const nextTurn = function () { return new Promise(function (go) { waiting.push(go); turns.port2.postMessage(0); }); };
  // A large answer in pieces: the layout line [skeleton length, [path, length]...], the skeleton,
  // then the elements each piece appends to the array at its path. Pieces are read a few
  // milliseconds at a time, so that the page draws and takes input between them.
  const assemble = async function (all) {
    const nl = all.indexOf(10);
    let layout;
    try { layout = JSON.parse(decoder.decode(all.subarray(0, nl))); } catch (_) { layout = null; }
    if (nl < 0 || !Array.isArray(layout)) throw 'invalid answer';
    let at = nl + 1 + layout[0];
    const value = JSON.parse(decoder.decode(all.subarray(nl + 1, at)));
    let since = performance.now();
    for (let i = 1; i < layout.length; i++) {
      const path = layout[i][0], n = layout[i][1];
      let into = value;
      for (let k = 0; k < path.length && into !== null && typeof into === 'object'; k++) into = into[path[k]];
      if (!Array.isArray(into)) throw 'invalid answer';
      const items = JSON.parse('[' + decoder.decode(all.subarray(at, at + n)) + ']');
      at += n;
      for (let k = 0; k < items.length; k++) into.push(items[k]);
      if (performance.now() - since > 8) { await nextTurn(); since = performance.now(); }
    }
    return value;
  };
  // An answer of the endpoint: an envelope, an answer in pieces, or the layout line [nonce, length...], the byte
  // parts, and the envelope that names them; each part becomes the array of numbers it stands for,
  // or stays a Uint8Array when the caller asked for bytes (`bytes`). Either is read as bytes and
  // decoded here: the engine's own text() measured slower on a large answer.
  const answerOf = function (res, bytes) {
    const type = res.headers.get('Content-Type'), parted = type === partsType;
    return res.arrayBuffer().then(function (buf) {
      const all = new Uint8Array(buf);
      if (type === piecesType) return assemble(all).catch(function () { return Promise.reject('invalid answer'); });
      if (!parted) {
        const text = decoder.decode(all);
        return settle(text, text, undefined, bytes);
      }
      const nl = all.indexOf(10);
      let layout;
      try { layout = JSON.parse(decoder.decode(all.subarray(0, nl))); } catch (_) { layout = null; }
      if (nl < 0 || !Array.isArray(layout)) return Promise.reject('invalid answer');
      const marker = '\u0000' + layout[0] + ':';
      const parts = [];
      let at = nl + 1;
      for (let i = 1; i < layout.length; i++) { parts.push(all.subarray(at, at + layout[i])); at += layout[i]; }
      const text = decoder.decode(all.subarray(at));
      return settle(text, text, function (k, v) {
        if (typeof v !== 'string' || !v.startsWith(marker)) return v;
        const i = v.slice(marker.length);
        if (!/^[0-9]{1,9}$/.test(i) || +i >= parts.length) return v;
        return bytes ? parts[+i] : numbers(parts[+i]);
      });
    }, failed);
  };
  // A connection lost before its answer (one the endpoint closed to make room in a flood of
  // connections) fails as a TypeError, and the request is sent again. A call goes with an id of
  // its own: one the endpoint has read and still runs is not run again, the resend takes its answer.
  const postBytes = function (url, body, tries) {
    return fetchPage(url, { method: 'POST', body: body, cache: 'no-store' }).catch(function (e) {
      if (tries > 0 && e instanceof TypeError) return postBytes(url, body, tries - 1);
      throw e;
    });
  };
  const hex = function () {
    const n = random(new Uint32Array(2));
    return n[0].toString(16) + n[1].toString(16);
  };
  const bulk = function (cmd, layout, parts, text, bytes) {
    const head = key + '\n' + JSON.stringify(cmd) + '\n' + JSON.stringify(layout) + '\n';
    const body = new PageBlob([head].concat(parts, [text]));
    if (body.size > callLimit) return Promise.reject(tooLarge);
    return postBytes(callUrl + '?' + hex() + hex(), body, 2).then(function (res) { return answerOf(res, bytes); }, failed);
  };
  // The array's bytes, read in the same pass that checks them; null when one is not a byte.
  function asBytes(a) {
    const b = new Uint8Array(a.length);
    for (let i = 0; i < a.length; i++) { const v = a[i]; if ((v & 255) !== v) return null; b[i] = v; }
    return b;
  }
  // Byte arrays in the arguments (Uint8Array, or long plain arrays of bytes) cross as bytes and
  // arrive as the arrays of numbers their text would be. The search is bounded: arguments are
  // small records, and what it misses still crosses as text. Each one found maps to its bytes.
  function findBytes(args) {
    const found = new Map();
    let budget = 4096;
    const visit = function (v, depth) {
      if (v === null || typeof v !== 'object' || depth > 16 || --budget < 0) return;
      if (ArrayBuffer.isView(v)) { if (v instanceof Uint8Array) found.set(v, v); return; }
      if (Array.isArray(v)) {
        if (v.length >= byteRun) { const b = asBytes(v); if (b) found.set(v, b); return; }
        for (let i = 0; i < v.length && budget > 0; i++) visit(v[i], depth + 1);
        return;
      }
      const proto = Object.getPrototypeOf(v);
      if ((proto !== Object.prototype && proto !== null) || typeof v.toJSON === 'function') return;
      const keys = Object.keys(v);
      for (let i = 0; i < keys.length && budget > 0; i++) visit(v[keys[i]], depth + 1);
    };
    visit(args, 0);
    return found;
  }
  function withBytes(cmd, args, found, bytes) {
    if (!callUrl) {
      return JSON.stringify(args, function (k, v) { return found.has(v) && !Array.isArray(v) ? Array.from(v) : v; });
    }
    const nonce = hex();
    const parts = [], index = new Map();
    const text = JSON.stringify(args, function (k, v) {
      if (v === null || typeof v !== 'object' || !found.has(v)) return v;
      let i = index.get(v);
      if (i === undefined) {
        i = parts.length;
        index.set(v, i);
        parts.push(found.get(v));
      }
      return '\u0000' + nonce + ':' + i;
    });
    return bulk(cmd, [nonce].concat(parts.map(function (p) { return p.byteLength; })), parts, text, bytes);
  }
  // Reads an answer's envelope; one that names a ticket is fetched as bytes.
  function settle(message, e, revive, bytes) {
    let r;
    try { r = JSON.parse(message, revive); } catch (_) { return Promise.reject(message === undefined ? String(e) : message); }
    if (r === null || typeof r !== 'object' || typeof r.ok !== 'boolean') return Promise.reject(message);
    if (r.ok && typeof r.fetch === 'string' && answerUrl) {
      return postBytes(answerUrl + r.fetch, undefined, 2).then(function (res) { return answerOf(res, bytes); }, failed);
    }
    return r.ok ? r.value : Promise.reject(r.error);
  }
  // options.bytes: byte arrays of the answer as Uint8Array where they cross as bytes (16 KiB on).
  function invoke(cmd, args, options) {
    if (typeof cmd !== 'string') return Promise.reject('command name must be a string');
    const bytes = !!(options && options.bytes === true);
    // The arguments cross as text: the native side parses them off its main thread.
    let text;
    try {
      if (args === undefined) args = null;
      const found = findBytes(args);
      if (found.size) {
        text = withBytes(cmd, args, found, bytes);
        if (typeof text !== 'string') return text;
      } else {
        text = JSON.stringify(args);
      }
    } catch (e) {
      return Promise.reject(e && e.message !== undefined ? e.message : String(e));
    }
    if (text === undefined) text = 'null';
    if (text.length > bulkLimit && callUrl) return bulk(cmd, [''], [], text, bytes);
    // The answer comes back as the rejection's text, success or not; anything else that
    // rejects is an error of the engine's own and is passed on as it is.
    return post({ key: key, cmd: cmd, args: text })
      .then(function () { return Promise.reject('no answer'); }, function (e) {
        return settle(typeof e === 'string' ? e : e && e.message, e, undefined, bytes);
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
