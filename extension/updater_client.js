// Talks to the Tarn updater, the native-messaging host that installs and
// updates this extension's folder.
export const HOST = "com.tarnworks.beta_updater";
export const STATE_KEY = "updateState";

export function runningVersion() {
  return chrome.runtime.getManifest().version;
}

// One request to the host. A host that cannot be reached becomes a reply with
// ok false, so callers handle one shape only.
export async function ask(action, extra = {}) {
  const request = { action, runningVersion: runningVersion(), ...extra };
  try {
    const reply = await chrome.runtime.sendNativeMessage(HOST, request);
    return reply && typeof reply === "object" ? reply : { ok: false, error: "empty reply from the updater" };
  } catch (error) {
    return { ok: false, error: String(error && error.message ? error.message : error) };
  }
}

// Asks "check" and keeps the answer for the popup.
export async function checkForUpdate() {
  const reply = await ask("check");
  await chrome.storage.local.set({ [STATE_KEY]: { reply, checkedAt: Date.now() } });
  return reply;
}

// True when dotted version a is greater than b (missing parts count as 0).
export function isNewer(a, b) {
  const pa = String(a).split(".").map(Number);
  const pb = String(b).split(".").map(Number);
  for (let i = 0; i < Math.max(pa.length, pb.length); i++) {
    const x = pa[i] || 0;
    const y = pb[i] || 0;
    if (x !== y) return x > y;
  }
  return false;
}

// The host's answer says an update is waiting: it asks for a reload, or it
// knows a version newer than the one running.
export function updateReady(reply) {
  return Boolean(reply && reply.ok && (reply.reload || isNewer(reply.version, runningVersion())));
}
