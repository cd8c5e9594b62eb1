// The sample extension in a real Chromium against a scripted host: which
// probe files lead to "ready", what it asks on start, and its popup. The
// handshake with the real updater is in tests/extension.
import assert from "node:assert/strict";
import { copyFileSync, cpSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const { chromium } = createRequire(join(here, "../../tests/browser/package.json"))("playwright-core");

const EXTENSION = process.env.TARN_SAMPLE_EXTENSION;
const EXTENSION_ID = process.env.TARN_EXTENSION_ID;
const HOST_NAME = "com.tarnworks.beta_updater";
const TOKEN = "0123456789abcdef".repeat(4);

// Clean-ups of one test, run last-in first-out: the browser closes before
// its profile is removed.
const cleanups = new WeakMap();
function defer(t, action) {
  if (!cleanups.has(t)) {
    cleanups.set(t, []);
    t.after(async () => {
      for (const undo of cleanups.get(t).reverse()) await undo();
    });
  }
  cleanups.get(t).push(action);
}

function tempFolder(t) {
  const path = mkdtempSync(join(tmpdir(), "tarn-extension-"));
  defer(t, () => rmSync(path, { recursive: true, force: true }));
  return path;
}

async function launch(t, extensionDir, profile, home) {
  // Users load unpacked extensions in developer mode, without which the
  // browser refuses to reload one.
  mkdirSync(join(profile, "Default"), { recursive: true });
  writeFileSync(join(profile, "Default", "Preferences"), JSON.stringify({ extensions: { ui: { developer_mode: true } } }));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.TARN_CHROMIUM || "/usr/bin/chromium",
    headless: true,
    args: [`--disable-extensions-except=${extensionDir}`, `--load-extension=${extensionDir}`],
    env: { ...process.env, HOME: home },
  });
  defer(t, () => context.close());
  return context;
}

async function backgroundWorker(context) {
  const isOurs = (worker) => worker.url() === `chrome-extension://${EXTENSION_ID}/background.js`;
  return context.serviceWorkers().find(isOurs) ?? context.waitForEvent("serviceworker", { predicate: isOurs });
}

async function waitFor(condition, what, timeoutMs = 20000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = condition();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

// A copy of the staged extension whose host is fake_host.py in `folder`.
function scriptedSetup(t, replies) {
  const folder = tempFolder(t);
  const extension = join(folder, "extension");
  cpSync(EXTENSION, extension, { recursive: true });
  const host = join(folder, "host");
  mkdirSync(host);
  copyFileSync(join(here, "fake_host.py"), join(host, "fake_host.py"));
  writeFileSync(join(host, "replies.json"), JSON.stringify(replies));
  // Chromium's default profile in the HOME of `folder`, where the user's
  // hosts are found.
  const profile = join(folder, ".config", "chromium");
  mkdirSync(join(profile, "NativeMessagingHosts"), { recursive: true });
  writeFileSync(
    join(profile, "NativeMessagingHosts", `${HOST_NAME}.json`),
    JSON.stringify({
      name: HOST_NAME,
      description: "scripted host",
      path: join(host, "fake_host.py"),
      type: "stdio",
      allowed_origins: [`chrome-extension://${EXTENSION_ID}/`],
    }),
  );
  const requests = () => {
    const log = join(host, "requests.log");
    return existsSync(log) ? readFileSync(log, "utf8").trim().split("\n").map((line) => JSON.parse(line)) : [];
  };
  const setReplies = (next) => writeFileSync(join(host, "replies.json"), JSON.stringify(next));
  return { folder, extension, profile, requests, setReplies };
}

const upToDate = { check: { ok: true, version: "1.0.1", installedVersion: "1.0.1" }, ready: { ok: true, version: "1.0.1" } };

const TIMEOUT = { timeout: 60000 };

const probes = [
  { name: "well-formed token", probe: JSON.stringify({ token: TOKEN, version: "1.0.1", createdAt: 1 }), ready: true },
  { name: "exactly 1024 characters", probe: JSON.stringify({ token: TOKEN }).padEnd(1024, " "), ready: true },
  { name: "over 1024 characters", probe: JSON.stringify({ token: TOKEN }).padEnd(1025, " "), ready: false },
  { name: "no probe file", probe: null, ready: false },
  { name: "upper-case token", probe: JSON.stringify({ token: TOKEN.toUpperCase() }), ready: false },
  { name: "63 digits", probe: JSON.stringify({ token: TOKEN.slice(1) }), ready: false },
  { name: "token with a line break", probe: JSON.stringify({ token: `${TOKEN}\n` }), ready: false },
  { name: "token not text", probe: '{"token": 5}', ready: false },
  { name: "not JSON", probe: `token=${TOKEN}`, ready: false },
];

for (const { name, probe, ready } of probes) {
  test(`start-up with a probe file: ${name}`, TIMEOUT, async (t) => {
    const s = scriptedSetup(t, upToDate);
    if (probe !== null) writeFileSync(join(s.extension, "setup-probe.json"), probe);
    const context = await launch(t, s.extension, s.profile, s.folder);
    const worker = await backgroundWorker(context);
    await worker.evaluate(() => self.tarnStartup);

    // "ready" first and alone, so that the check cannot hold the lock then.
    const expected = [{ action: "check", runningVersion: "1.0.1" }];
    if (ready) expected.unshift({ action: "ready", runningVersion: "1.0.1", setupToken: TOKEN });
    assert.deepEqual(s.requests(), expected);

    const alarm = await worker.evaluate(() => chrome.alarms.getAll());
    assert.equal(alarm.length, 1);
    assert.ok(alarm[0].periodInMinutes >= 60, "checks repeat every few hours");
  });
}

test("the popup shows a ready update, reports a refused install and reloads after an install", TIMEOUT, async (t) => {
  const s = scriptedSetup(t, {
    check: { ok: true, version: "1.0.2", installedVersion: "1.0.1" },
    install: { ok: false, error: "release requests unexpected permissions" },
  });
  const context = await launch(t, s.extension, s.profile, s.folder);
  await (await backgroundWorker(context)).evaluate(() => self.tarnStartup);

  const popup = await context.newPage();
  await popup.goto(`chrome-extension://${EXTENSION_ID}/popup.html`);
  await popup.locator("#update").filter({ hasText: "ready (1.0.2)" }).waitFor();
  // The popup also asks "status" on opening; let it land before the clicks.
  await waitFor(() => s.requests().some((r) => r.action === "status"), "the popup's status request");
  assert.equal(await popup.locator("#running").textContent(), "1.0.1");
  assert.equal(await popup.locator("#installed").textContent(), "1.0.1");
  assert.equal(await popup.locator("#error").isHidden(), true);

  await popup.locator("#install").click();
  await popup.locator("#error").filter({ hasText: "release requests unexpected permissions" }).waitFor();
  assert.equal(await popup.locator("#next-step").isHidden(), true, "the updater's own words stand alone");

  s.setReplies({
    check: { ok: true, version: "1.0.2", installedVersion: "1.0.2", reload: true },
    install: { ok: true, version: "1.0.2", installedVersion: "1.0.2", reload: true },
  });
  await popup.locator("#install").click();
  // The reload restarts the worker, which checks again.
  await waitFor(() => s.requests().filter((r) => r.action === "check").length === 2, "the restart after the reload");
  assert.deepEqual(
    s.requests().map((r) => r.action),
    ["check", "status", "install", "install", "check"],
  );
});

// The browser's three errors, each made for real, and the next step the
// popup gives for it.
const manifestPath = (s) => join(s.profile, "NativeMessagingHosts", `${HOST_NAME}.json`);
const browserErrors = [
  {
    error: "Specified native messaging host not found.",
    spoil: (s) => rmSync(manifestPath(s)),
  },
  {
    error: "Access to the specified native messaging host is forbidden.",
    spoil: (s) => {
      const manifest = JSON.parse(readFileSync(manifestPath(s), "utf8"));
      manifest.allowed_origins = [`chrome-extension://${"a".repeat(32)}/`];
      writeFileSync(manifestPath(s), JSON.stringify(manifest));
    },
  },
  {
    error: "Native host has exited.",
    // It reads the request, so that the browser's write cannot fail ("Error
    // when communicating with the native messaging host."), then ends unanswered.
    spoil: (s) =>
      writeFileSync(
        join(s.folder, "host", "fake_host.py"),
        "#!/usr/bin/env python3\nimport struct, sys\n" +
          'sys.stdin.buffer.read(struct.unpack("<I", sys.stdin.buffer.read(4))[0])\n',
      ),
  },
];

for (const { error, spoil } of browserErrors) {
  test(`the popup gives the next step for "${error}"`, TIMEOUT, async (t) => {
    const s = scriptedSetup(t, upToDate);
    spoil(s);
    const context = await launch(t, s.extension, s.profile, s.folder);
    await (await backgroundWorker(context)).evaluate(() => self.tarnStartup);
    const popup = await context.newPage();
    await popup.goto(`chrome-extension://${EXTENSION_ID}/popup.html`);
    await popup.locator("#error").filter({ hasText: error }).waitFor();
    assert.equal(await popup.locator("#error").textContent(), error, "the browser's words, unchanged");
    const help = await popup.locator("#next-step").textContent();
    assert.match(help, /Run Tarn Preview Setup again\./);
    assert.match(help, /"\$HOME\/Library\/Application Support\/Tarn Beta\/tarn-updater" --doctor/);
  });
}
