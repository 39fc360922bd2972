/*
 * Holds JavaScript sources as text for the shell to run in web pages. Two scripts send messages
 * from frames to the shell's handlers, in the envelope that frame_message reads. A third reports a
 * frame's errors and drawing pace to its parent window, and the last replays a passed-up key as a
 * DOM event. Names inside the texts must match the C++ side by hand, as the compiler sees only
 * strings.
 */
#include "web_page_scripts/rules.hpp"

namespace web_page_scripts {

// The two world scripts say where they run: WebKitGTK's script messages carry no frame.

std::string_view full_speed_script() {
  // Acts only in direct children of the top window; the top itself and deeper frames return at
  // once. The body of 0 is a filler, sent because frame_message refuses a message without one.
  return R"js((() => {
  if (window.top === window || window.parent !== window.top) return;
  try {
    window.webkit.messageHandlers.fullSpeed.postMessage({origin: location.origin, top: false, body: 0});
  } catch (e) {}
})();
)js";
}

// Listens in the capture phase, ahead of handlers deeper in the page, and at any frame depth.
// Events made by script are not trusted and are ignored, so a key replayed by key_dispatch_script
// is not sent up again.
std::string_view key_script() {
  // In a text field Ctrl+C stays with the page, while Ctrl+K and F5 pass up; a plain letter is
  // dropped anywhere. The body must hold exactly the eight names that pressed_key expects, so a
  // new field has to be added on both sides.
  return R"js((() => {
  if (window.top === window) return;
  const typesText = (element) => {
    if (!element) return false;
    if (element.isContentEditable || element.tagName === "TEXTAREA") return true;
    if (element.tagName !== "INPUT") return false;
    const type = String(element.type || "").toLowerCase();
    return type !== "checkbox" && type !== "radio" && type !== "button";
  };
  window.addEventListener("keydown", (event) => {
    if (!event.isTrusted || event.isComposing) return;
    const functionKey = /^F\d+$/.test(event.key);
    if (!event.metaKey && !event.ctrlKey && !functionKey) return;
    // Control is this desktop's shortcut key: a text field keeps only its own editing shortcuts
    // and typing, and the app's shortcuts (Ctrl+K) pass up.
    if (typesText(document.activeElement)) {
      const mod = event.ctrlKey || event.metaKey;
      if (!mod && !event.altKey) {
        if (!functionKey) return;
      } else if (mod && ["a", "c", "v", "x", "z"].includes(String(event.key).toLowerCase())) {
        return;
      }
    }
    const body = JSON.stringify({
      key: event.key, code: event.code, location: event.location, repeat: event.repeat,
      ctrlKey: event.ctrlKey, shiftKey: event.shiftKey, altKey: event.altKey, metaKey: event.metaKey,
    });
    try {
      window.webkit.messageHandlers.passKey.postMessage({origin: location.origin, top: false, body});
    } catch (e) {}
  }, true);
})();
)js";
}

// Problems are limited to ten a second and 2000 characters each, and the text is built only once
// the limit allows it. The error listener captures because failed loads of images or scripts do
// not bubble. The replaced console and getContext functions still call the originals and return
// their results.
std::string_view page_watch_script() {
  // Callbacks of one frame share a timestamp, so note counts it once. A gap over 1000 ms, like the
  // infinite first one, restarts the count instead of being reported as a slow frame. With frames
  // 16 ms apart, a report goes out after 16 of them, at 256 ms. Callback time is added in a
  // finally block, so a callback that throws is counted too and its error still reaches the page.
  return R"js((() => {
  if (window.top === window || window.parent !== window.top) return;
  const mostPerSecond = 10, longestText = 2000, longFrame = 50, pause = 1000, paceEvery = 250;
  const send = (report) => {
    try { window.parent.postMessage({"tovra.webPage": report}, "*"); } catch (e) {}
  };
  const textOf = (value) => {
    if (typeof value === "string") return value;
    if (value instanceof Error) {
      const head = value.name + ": " + value.message;
      const stack = value.stack;
      if (typeof stack !== "string" || !stack) return head;
      return stack.startsWith(head) ? stack : head + "\n" + stack;
    }
    try {
      const json = JSON.stringify(value);
      if (json !== undefined) return json;
    } catch (e) {}
    try { return String(value); } catch (e) { return ""; }
  };
  let second = -1, count = 0;
  const problem = (level, make) => {
    try {
      const now = Math.floor(performance.now() / 1000);
      if (now !== second) { second = now; count = 0; }
      count += 1;
      if (count > mostPerSecond) return;
      send({problem: {level, text: String(make()).slice(0, longestText)}});
    } catch (e) {}
  };
  window.addEventListener("error", (event) => {
    if (event instanceof ErrorEvent) {
      problem("error", () => event.error !== undefined && event.error !== null
        ? textOf(event.error)
        : event.message + " (" + event.filename + ":" + event.lineno + ")");
      return;
    }
    const target = event.target;
    const address = target && (target.src || target.href);
    if (address) problem("error", () => String(target.tagName).toLowerCase() + " did not load: " + address);
  }, true);
  window.addEventListener("unhandledrejection", (event) => {
    problem("error", () => "Unhandled: " + textOf(event.reason));
  });
  window.addEventListener("securitypolicyviolation", (event) => {
    problem("error", () => "The page's policy blocked " +
      (String(event.blockedURI || "").trim() ? event.blockedURI : "inline code") +
      " (" + event.effectiveDirective + ")");
  });
  for (const level of ["error", "warn"]) {
    const replaced = console[level];
    console[level] = function (...values) {
      problem(level, () => values.map(textOf).join(" "));
      return replaced.apply(this, values);
    };
  }
  const contexts = new Set(), refused = new Set();
  for (const kind of [window.HTMLCanvasElement, window.OffscreenCanvas]) {
    if (!kind || !kind.prototype || typeof kind.prototype.getContext !== "function") continue;
    const replaced = kind.prototype.getContext;
    kind.prototype.getContext = function (type, ...rest) {
      const made = replaced.call(this, type, ...rest);
      try { (made ? contexts : refused).add(String(type)); } catch (e) {}
      return made;
    };
  }
  let last = -Infinity, start = 0, frames = 0, longFrames = 0, workMs = 0;
  const restart = (at) => { start = at; frames = 0; longFrames = 0; workMs = 0; };
  const note = (at) => {
    if (at === last) return;
    const gap = at - last;
    last = at;
    if (gap > pause) { restart(at); return; }
    frames += 1;
    if (gap > longFrame) longFrames += 1;
    if (at - start >= paceEvery) {
      send({pace: {frames, ms: at - start, longFrames, workMs, contexts: [...contexts], refused: [...refused]}});
      restart(at);
    }
  };
  const requestFrame = window.requestAnimationFrame;
  if (typeof requestFrame !== "function") return;
  window.requestAnimationFrame = function (callback) {
    if (typeof callback !== "function") return requestFrame.call(window, callback);
    return requestFrame.call(window, function (at) {
      try { note(at); } catch (e) {}
      const began = performance.now();
      try {
        return callback.apply(this, arguments);
      } finally {
        workMs += performance.now() - began;
      }
    });
  };
})();
)js";
}

// The text expects the key's JSON under the name key. The outer braces keep its own names local to
// one run.
std::string_view key_dispatch_script() {
  // Follows the focus down through frames whose document can be reached. At a frame of another
  // origin contentDocument is null, so the event goes to the IFRAME element itself and bubbles
  // through the page that holds it.
  return R"js({
const pressed = JSON.parse(key);
let target = document.activeElement || document.body;
while (target && target.tagName === "IFRAME") {
  let inner = null;
  try { inner = target.contentDocument; } catch (e) {}
  if (!inner || !inner.activeElement) break;
  target = inner.activeElement;
}
if (target) target.dispatchEvent(new KeyboardEvent("keydown", {...pressed, bubbles: true, cancelable: true}));
}
)js";
}

}  // namespace web_page_scripts
