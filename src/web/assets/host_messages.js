// Messages from the pages to the native side, through whichever host channel exists (WebView2
// or WebKitGTK); outside the program there is none and messages are dropped.

// The host's post function, or null.
export function hostPost() {
  try {
    const webview = window.chrome && window.chrome.webview;
    if (webview && typeof webview.postMessage === 'function') return (m) => webview.postMessage(m);
    const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quorvel;
    if (handler && typeof handler.postMessage === 'function') return (m) => handler.postMessage(m);
  } catch (e) {
    // no usable channel
  }
  return null;
}

// Posts `message`; returns whether it went out (a failed post is dropped like a missing channel).
export function postToNative(message) {
  const post = hostPost();
  if (!post) return false;
  try {
    post(message);
    return true;
  } catch (e) {
    return false;
  }
}

// Why a page does not show a file ("loadFailed" message): it could not be read (missing,
// unreadable, damaged), it is no splat format the pages know, or it holds no splats.
export const LOAD_FAILURE = Object.freeze({ unreadable: 'unreadable', format: 'unknownFormat', empty: 'noSplats' });

// The reason for a decoder's error.
export function failureOf(err) {
  const text = String(err && err.message !== undefined ? err.message : err);
  return /unknown|unsupported|file ?type|format/i.test(text) ? LOAD_FAILURE.format : LOAD_FAILURE.unreadable;
}

export function postLoadFailure(reason, url) {
  postToNative({ type: 'loadFailed', reason, url: String(url) });
}

// The Looking Glass Bridge through the host: each request is posted as a "bridgeRequest" and the
// host answers with BridgeAnswerFromNative(id, status, text), or (id, 0, null) when nothing
// answered. The ids carry a token of this page load, so an answer meant for an earlier load of
// the page is never taken for one of this load.
const bridgeAnswers = new Map();
const bridgeToken = Math.random().toString(36).slice(2) + Date.now().toString(36);
let bridgeNext = 0;
// The host always answers within seconds; this only keeps a lost answer from holding the page.
const BRIDGE_ANSWER_GUARD_MS = 15000;

window.BridgeAnswerFromNative = (id, status, text) => {
  const pending = bridgeAnswers.get(id);
  if (!pending) return;
  bridgeAnswers.delete(id);
  clearTimeout(pending.guard);
  if (typeof text === 'string') pending.resolve({ status, text });
  else pending.reject(new Error('the Bridge did not answer'));
};

// The transport for LookingGlassBridge.getCalibration, or null without a host.
export function nativeBridgeTransport() {
  if (!hostPost()) return null;
  return (url, body) => new Promise((resolve, reject) => {
    const id = `${bridgeToken}-${++bridgeNext}`;
    const guard = setTimeout(() => {
      bridgeAnswers.delete(id);
      reject(new Error('no answer from the host'));
    }, BRIDGE_ANSWER_GUARD_MS);
    bridgeAnswers.set(id, { resolve, reject, guard });
    if (!postToNative({ type: 'bridgeRequest', id, url, body })) {
      bridgeAnswers.delete(id);
      clearTimeout(guard);
      reject(new Error('no host'));
    }
  });
}
