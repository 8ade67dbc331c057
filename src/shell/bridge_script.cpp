/*
 * Holds the bridge script as one raw string literal; web views inject it into the top frame at
 * document start, before any page code runs.
 */
#include "shell/bridge_script.hpp"

namespace velmora::shell {

// A second run returns at once. Properties made with defineProperty and no flags are read-only and
// non-configurable, so the page cannot swap them out. A listener that throws is logged and later
// events still arrive, and a failed call rejects with the error's message string.
const char kBridgeScript[] = R"JS((function () {
  'use strict';
  if (window.__velmoraDispatch) return;
  var queue = [];
  var listener = null;
  function deliver(fn, name, payloadText) {
    try {
      fn(name, payloadText);
    } catch (e) {
      console.error('velmora: event listener failed', name, e);
    }
  }
  Object.defineProperty(window, '__velmoraDispatch', {
    value: function (name, payloadText) {
      if (listener) deliver(listener, name, payloadText);
      else queue.push([name, payloadText]);
    },
  });
  Object.defineProperty(window, '__velmoraSubscribe', {
    value: function (fn) {
      listener = fn;
      var pending = queue;
      queue = [];
      for (var i = 0; i < pending.length; i++) deliver(fn, pending[i][0], pending[i][1]);
    },
  });
  function call(message) {
    var handler = window.webkit.messageHandlers.velmora;
    return handler.postMessage(JSON.stringify(message)).then(
      function (text) { return JSON.parse(text); },
      function (e) { throw (e && typeof e.message === 'string') ? e.message : String(e); });
  }
  // A plain property: the page may put its own equivalent in its place.
  window.velmora = {
    invoke: function (command, args) {
      return call({op: 'invoke', cmd: command, args: args === undefined ? {} : args});
    },
  };
})();
)JS";

}  // namespace velmora::shell
