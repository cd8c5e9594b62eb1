// A fresh account runs `tarn-updater --setup`, loads the printed folder into
// chromium as an unpacked extension, and the extension's "ready" reaches the
// installed updater, which writes the confirmation.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

const { chromium } = await import(process.env.TARN_PLAYWRIGHT);
const HOST_MANIFEST = "NativeMessagingHosts/com.tarnworks.beta_updater.json";

async function waitForFile(file, timeoutMs) {
  for (const end = Date.now() + timeoutMs; Date.now() < end; ) {
    if (fs.existsSync(file)) return fs.readFileSync(file, "utf8");
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  return null;
}

// Chromium on Linux reads host manifests from its profile folder, not from the
// macOS folders that the updater writes; the profile gets the Chrome one.
async function launchWithExtension(home, folder) {
  const profile = path.join(home, "chromium-profile");
  fs.mkdirSync(path.join(profile, "NativeMessagingHosts"), { recursive: true });
  fs.copyFileSync(path.join(home, "Library/Application Support/Google/Chrome", HOST_MANIFEST),
                  path.join(profile, HOST_MANIFEST));
  return chromium.launchPersistentContext(profile, {
    executablePath: "/usr/bin/chromium",
    headless: false,
    timeout: 60000,
    env: { ...process.env, HOME: home },
    args: ["--headless=new", "--no-sandbox", `--disable-extensions-except=${folder}`, `--load-extension=${folder}`],
  });
}

test("the loaded extension confirms the setup", async () => {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), "tarn-handshake-"));
  let context;
  try {
    const line = execFileSync(process.env.TARN_UPDATER, ["--setup"], { env: { ...process.env, HOME: home }, encoding: "utf8" });
    const setup = JSON.parse(line);
    const root = path.dirname(setup.folder);
    context = await launchWithExtension(home, setup.folder);

    const confirmed = await waitForFile(path.join(root, "setup-confirmed.json"), 30000);
    assert.notEqual(confirmed, null, "no confirmation within 30 s");
    assert.equal(confirmed, fs.readFileSync(path.join(root, "setup-pending.json"), "utf8"));
    assert.equal(JSON.parse(confirmed).token, setup.token);
    assert.equal(JSON.parse(confirmed).version, setup.version);
  } finally {
    // The browser first: it keeps writing into its profile until it is gone.
    await context?.close();
    fs.rmSync(home, { recursive: true, force: true });
  }
});
