// Background service worker: confirms a fresh setup and checks for updates.
import { ask, checkForUpdate } from "./updater_client.js";

const PROBE_FILE = "setup-probe.json";
const PROBE_LIMIT = 1024;
const TOKEN_PATTERN = /^[a-f0-9]{64}$/;
const CHECK_ALARM = "tarn-check";
const CHECK_PERIOD_MINUTES = 180;

// The setup writes a one-time token into this folder; sending it back proves
// to the setup that this very folder reached the updater. Anything odd about
// the file ends the attempt quietly.
async function confirmSetup() {
  let text;
  try {
    const response = await fetch(chrome.runtime.getURL(PROBE_FILE), { cache: "no-store" });
    if (!response.ok) return;
    text = await response.text();
  } catch {
    return;
  }
  if (text.length > PROBE_LIMIT) return;
  let probe;
  try {
    probe = JSON.parse(text);
  } catch {
    return;
  }
  if (!probe || typeof probe !== "object" || typeof probe.token !== "string" || !TOKEN_PATTERN.test(probe.token)) return;
  await ask("ready", { setupToken: probe.token });
}

async function scheduleChecks() {
  // Creating the alarm again would restart its period on every wake-up.
  if (!(await chrome.alarms.get(CHECK_ALARM))) {
    await chrome.alarms.create(CHECK_ALARM, { periodInMinutes: CHECK_PERIOD_MINUTES });
  }
}

chrome.alarms.onAlarm.addListener((alarm) => {
  if (alarm.name === CHECK_ALARM) checkForUpdate();
});

// The browser starts a worker only for events it listens to: these make it
// start with the browser and after an install, an update or a reload. The
// start-up work below then runs once per start.
chrome.runtime.onStartup.addListener(() => {});
chrome.runtime.onInstalled.addListener(() => {});

// Every start of the worker: the setup may be waiting for us. "ready" goes
// first, alone: the updater refuses a request while another one holds its
// lock, and a "check" may hold it for a long download. The promise is kept so
// that tests and the devtools console can wait for start-up.
async function startUp() {
  await confirmSetup();
  await checkForUpdate();
}
self.tarnStartup = Promise.allSettled([startUp(), scheduleChecks()]);
