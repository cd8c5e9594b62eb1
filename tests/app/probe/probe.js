"use strict";

// Stands in for the setup page and tries what the page must never manage:
// leaving the page, opening windows, framing, reading outside its folder.
// When every attempt fails as it should, it sends "copyExtensions", which
// the test sees on the clipboard.
const loaded = new Promise((resolve) => addEventListener("load", resolve));

// Set once a navigation that the app let through begins to unload the page.
let leaving = false;
addEventListener("beforeunload", () => (leaving = true));
addEventListener("pagehide", () => (leaving = true));

function loads(src) {
  return new Promise((resolve) => {
    const image = new Image();
    image.onload = () => resolve(true);
    image.onerror = () => resolve(false);
    image.src = src;
  });
}

// The app answers the page's requests in the order they come, so a fresh
// image asked for after a navigation has started arrives only once the app
// has decided on it. The navigation starts from a task of its own: the zero
// timeout lets it go first.
let answers = 0;
async function navigationDecided() {
  await new Promise((resolve) => setTimeout(resolve, 0));
  await loads(`mark.png?answer=${++answers}`);
}

async function probe() {
  const results = [];
  const expect = (name, value, wanted) => results.push([name, value === wanted]);

  // Framed before the page's load event, which then waits until the frame
  // has loaded, failed or been stopped.
  const frame = document.createElement("iframe");
  frame.src = "index.html";
  document.body.append(frame);

  // Not a command: the test sees no installation start.
  window.webkit.messageHandlers.setup.postMessage("install\u0000 or not");

  // Every start is a fresh one: nothing of an earlier run is kept.
  expect("nothing stored by an earlier run", localStorage.getItem("probe-run") + document.cookie, "null");
  localStorage.setItem("probe-run", "1");
  document.cookie = "probe=1";

  expect("reads a file of its folder", await loads("mark.png"), true);
  expect("no link out of the folder", await loads("link.png"), false);
  expect("no escaped way up", await loads("%2e%2e/outside.png"), false);
  expect("no way up", await loads("tarn-setup://ui/../outside.png"), false);

  expect("no new window", window.open("index.html"), null);
  // A dialog box would block the probe here until someone dismissed it.
  expect("no alert box", window.alert("probe"), undefined);
  expect("no confirm box", window.confirm("probe"), false);
  expect("no prompt box", window.prompt("probe", "typed"), null);

  await loaded;
  let framed = null;
  try {
    framed = frame.contentDocument && frame.contentDocument.getElementById("probe-marker");
  } catch (e) {
    framed = null;
  }
  expect("no page in a frame", framed, null);

  for (const target of ["probe.js", "https://example.com/", "chrome://extensions/", "file:///etc/hostname"]) {
    leaving = false;
    location.href = target;
    await navigationDecided();
    expect(`stays on the page instead of ${target}`, !leaving && document.getElementById("probe-marker") !== null,
           true);
  }

  const list = document.getElementById("results");
  for (const [name, ok] of results) {
    const item = document.createElement("li");
    item.textContent = `${ok ? "ok" : "FAILED"}: ${name}`;
    list.append(item);
  }
  if (results.every(([, ok]) => ok)) window.webkit.messageHandlers.setup.postMessage("copyExtensions");
}

document.addEventListener("DOMContentLoaded", () => {
  if (window.top === window) probe();
});
