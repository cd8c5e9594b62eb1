// The popup: versions, whether an update is ready, and the install button.
import { nextStep } from "./next_step.js";
import { STATE_KEY, ask, checkForUpdate, runningVersion, updateReady } from "./updater_client.js";

const $ = (id) => document.getElementById(id);

// The error as it came, and below it what to do when the browser's text
// leaves that out.
function showError(text) {
  $("error").textContent = text || "";
  $("error").hidden = !text;
  const help = text ? nextStep(text) : "";
  $("next-step").textContent = help;
  $("next-step").hidden = !help;
}

function show(reply) {
  $("running").textContent = runningVersion();
  if (!reply) return;
  if (!reply.ok) {
    showError(reply.error);
    return;
  }
  showError("");
  $("installed").textContent = reply.installedVersion || "–";
  const ready = updateReady(reply);
  $("update").textContent = ready ? `ready (${reply.version})` : "up to date";
  $("install").disabled = !ready;
}

async function install() {
  $("install").disabled = true;
  const reply = await ask("install");
  if (reply.ok && reply.reload) {
    chrome.runtime.reload();
    return;
  }
  if (!reply.ok) {
    // The update is still waiting; the user may try again.
    showError(reply.error);
    $("install").disabled = false;
    return;
  }
  show(reply);
}

async function checkNow() {
  $("check").disabled = true;
  show(await checkForUpdate());
  $("check").disabled = false;
}

// "status" needs no network: the installed version shows even when the last
// check could not reach the update server. A refusal (say, while a check
// holds the updater's lock) leaves what the stored check showed.
async function showStatus() {
  const reply = await ask("status");
  if (!reply.ok) return;
  $("installed").textContent = reply.installedVersion || "–";
  if (updateReady(reply)) {
    $("update").textContent = `ready (${reply.version})`;
    $("install").disabled = false;
  }
}

$("install").addEventListener("click", install);
$("check").addEventListener("click", checkNow);
$("install").disabled = true;
show(null);
chrome.storage.local.get(STATE_KEY).then((stored) => {
  show(stored[STATE_KEY] && stored[STATE_KEY].reply);
  return showStatus();
});
