// A fresh setup as a user does it: `tarn-updater --setup`, the extension
// folder it prints loaded into Chromium, and the installed updater answering
// the extension as its native-messaging host.
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { cleanups, launchBrowser, openPopup, popupShows, screenshot, setUpUser, startedWorker, waitFor } from "./harness.mjs";

const UPDATER = process.env.TARN_UPDATER_PATH;

test("the loaded extension confirms the setup, and its popup shows the installed version", async (t) => {
  const defer = cleanups(t);
  const user = setUpUser(defer, UPDATER);
  const pending = readFileSync(join(user.root, "setup-pending.json"));
  const context = await launchBrowser(defer, user);

  // The worker reads the probe file and sends "ready"; the host confirms.
  const confirmation = join(user.root, "setup-confirmed.json");
  await waitFor(() => existsSync(confirmation), "setup-confirmed.json");
  assert.deepEqual(readFileSync(confirmation), pending, "the confirmation is the pending setup, byte for byte");
  const state = JSON.parse(pending);
  assert.equal(state.token, user.token);
  assert.equal(state.version, user.version);

  // The start-up check goes to this build's real update server, which a test
  // cannot count on; "status" needs no network, so the installed version
  // shows either way, once that check no longer holds the updater's lock.
  await startedWorker(context);
  const popup = await openPopup(context);
  await popupShows(popup, { running: user.version, installed: user.version });
  await screenshot(popup, "popup-after-setup.png");
});
