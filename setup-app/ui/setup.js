"use strict";

// The setup page: one document whose steps follow the app's events.
// Commands go out through the "setup" message handler, each as send("<name>");
// events come in through window.tarnSetup.receive, each answered by
// on("<type>", ...). The app's page_protocol.h names both, and its test reads
// this file for those two calls.
(() => {
  const CHECK_EVERY_MS = 4000;
  const $ = (id) => document.getElementById(id);
  let checking = null;

  function send(command) {
    const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.setup;
    if (handler) handler.postMessage(command);
  }

  // Shows one step and gives its primary action the keyboard focus, so the
  // whole setup works with the Return key alone.
  function show(step, focusId) {
    for (const section of document.querySelectorAll(".step")) {
      section.hidden = section.id !== "step-" + step;
    }
    const order = ["install", "load", "wait", "done"];
    const at = order.indexOf(step === "error" ? "install" : step);
    for (const item of document.querySelectorAll(".progress li")) {
      const index = order.indexOf(item.dataset.for);
      item.classList.toggle("complete", index < at);
      if (index === at) item.setAttribute("aria-current", "step");
      else item.removeAttribute("aria-current");
    }
    ($(focusId) || $(step + "-title")).focus();
  }

  function setBusy(busy) {
    $("install").disabled = busy;
    $("busy").hidden = !busy;
    document.body.setAttribute("aria-busy", busy ? "true" : "false");
  }

  function startChecking() {
    stopChecking();
    send("check");
    checking = setInterval(() => send("check"), CHECK_EVERY_MS);
  }

  function stopChecking() {
    if (checking !== null) clearInterval(checking);
    checking = null;
  }

  function install() {
    stopChecking();
    $("doctor").hidden = true;
    setBusy(true);
    show("install", "busy");
  }

  const copiedText = {
    extensions: ["Extensions page address copied. Paste it into Chrome\u2019s address bar.", "copy-folder"],
    folder: ["Folder path copied. Paste it into the folder dialog, or pick the folder by hand.", "loaded"],
  };

  // What the page does on each of the app's events, by its "type".
  const handlers = new Map();
  function on(type, handler) {
    handlers.set(type, handler);
  }

  on("installed", (event) => {
    setBusy(false);
    $("folder").textContent = String(event.folder || "");
    $("copied").textContent = "";
    show("load", "copy-extensions");
    startChecking();
  });
  on("error", (event) => {
    setBusy(false);
    stopChecking();
    $("error-message").textContent = String(event.message || "");
    show("error", "retry");
  });
  on("confirmed", () => {
    stopChecking();
    show("done", "finish");
  });
  // What the updater's doctor found while the page waits: each problem in its
  // own words. Most end in what to do, after the last "; ".
  on("doctor", (event) => {
    const problems = String(event.problems || "").split("\n").filter((line) => line !== "");
    $("doctor-summary").textContent = problems.length === 0
      ? "Setup checked the installation: it is whole, and Chrome can reach the updater. " +
        "Chrome has not started the extension yet."
      : "Setup checked the installation and found what keeps the extension from its updater:";
    const list = $("doctor-problems");
    list.replaceChildren(...problems.map((problem) => {
      const item = document.createElement("li");
      const advice = problem.lastIndexOf("; ");
      const finding = document.createElement("span");
      finding.textContent = advice < 0 ? problem : problem.slice(0, advice);
      const todo = document.createElement("span");
      todo.className = "todo";
      todo.textContent = "What to do: " + (advice < 0 ? "run Tarn Preview Setup again." : problem.slice(advice + 2));
      item.append(finding, todo);
      return item;
    }));
    list.hidden = problems.length === 0;
    $("doctor").classList.toggle("found", problems.length > 0);
    $("doctor").hidden = false;
  });
  on("copied", (event) => {
    const entry = copiedText[event.target];
    if (!entry) return;
    $("copied").textContent = entry[0];
    $(entry[1]).focus();
  });

  window.tarnSetup = Object.freeze({
    receive(event) {
      const handler = event && typeof event === "object" ? handlers.get(event.type) : undefined;
      if (handler) handler(event);
    },
  });

  document.addEventListener("DOMContentLoaded", () => {
    $("install").addEventListener("click", () => {
      install();
      send("install");
    });
    $("retry").addEventListener("click", () => {
      install();
      send("install");
    });
    $("copy-extensions").addEventListener("click", () => send("copyExtensions"));
    $("copy-folder").addEventListener("click", () => send("copyFolder"));
    $("loaded").addEventListener("click", () => {
      show("wait");
      send("check");
    });
    $("back").addEventListener("click", () => show("load", "copy-extensions"));
    $("finish").addEventListener("click", () => send("done"));
    show("install", "install");
  });
})();
