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
