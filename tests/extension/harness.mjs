// Shared steps of the extension suites: a temporary user who ran
// `tarn-updater --setup`, and the real Chromium with the installed extension
// and the installed updater as its native-messaging host.
import { spawnSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
// One playwright-core install for every browser suite: tests/browser's.
export const { chromium } = createRequire(join(here, "../browser/package.json"))("playwright-core");

export const EXTENSION_ID = process.env.TARN_EXTENSION_ID;

// Clean-ups run newest first once the test ends, so the browser is closed
// before the folders it uses are removed. All of them run; the first failure
// is reported.
export function cleanups(t) {
  const stack = [];
  t.after(async () => {
    const failures = [];
    for (const step of stack.reverse()) await Promise.resolve().then(step).catch((error) => failures.push(error));
    if (failures.length) throw failures[0];
  });
  return (step) => stack.push(step);
}

export function tempFolder(defer, prefix = "tarn-extension-") {
  const path = mkdtempSync(join(tmpdir(), prefix));
  defer(() => rmSync(path, { recursive: true, force: true }));
  return path;
}

// The environment of the test user: HOME is theirs, and the browsers' folders
// are in its default place, ~/.config.
export function userEnv(home) {
  const env = { ...process.env, HOME: home };
  delete env.XDG_CONFIG_HOME;
  return env;
}

// Chromium's default user data folder in `home` (chrome_paths: Application
// Support on macOS, ~/.config elsewhere). Chromium reads per-user host
// manifests from the NativeMessagingHosts folder of the user data folder it
// runs with, so a browser started on this folder finds what was registered.
function chromiumFolder(home) {
  return process.platform === "darwin"
    ? join(home, "Library", "Application Support", "Chromium")
    : join(home, ".config", "chromium");
}

// Runs `updater --setup` for a fresh HOME and returns its output with the
// paths the test needs. The browser's profile is Chromium's own default
// folder in that HOME, where the updater registered itself: nothing is
// copied, so the test gets what a user gets. On macOS the updater registers
// Chromium only once its folder exists, as for a user who has run it.
export function setUpUser(defer, updater) {
  const home = tempFolder(defer, "tarn-home-");
  const profile = chromiumFolder(home);
  if (process.platform === "darwin") mkdirSync(profile, { recursive: true });
  const run = spawnSync(updater, ["--setup"], { env: userEnv(home), encoding: "utf8" });
  if (run.status !== 0) throw new Error(`--setup failed (${run.status}): ${run.stderr}`);
  const output = JSON.parse(run.stdout);
  return { ...output, home, root: dirname(output.folder), profile };
}

// Chromium with only `folder` loaded as an unpacked extension: Debian's, or
// the build TARN_CHROMIUM names (on macOS, Playwright's own, as branded
// Chrome no longer loads an extension from the command line). Its profile
// is the user's default one, named as --user-data-dir since Playwright always
// names one. HOME is the test user's, since the host that the browser starts
// finds its root there.
export async function launchBrowser(defer, { profile, home, folder }) {
  // Users load unpacked extensions in developer mode, without which the
  // browser refuses to reload one.
  mkdirSync(join(profile, "Default"), { recursive: true });
  writeFileSync(join(profile, "Default", "Preferences"), JSON.stringify({ extensions: { ui: { developer_mode: true } } }));
  const args = [
    `--disable-extensions-except=${folder}`,
    `--load-extension=${folder}`,
    "--disable-gpu",
    "--no-first-run",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
  ];
  if (process.getuid() === 0) args.push("--no-sandbox");
  const hostLogs = tempFolder(defer, "tarn-host-logs-");
  defer(() => assertNoSanitizerReports(hostLogs));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.TARN_CHROMIUM || "/usr/bin/chromium",
    headless: true,
    args,
    env: { ...userEnv(home), ...sanitizerLogs(hostLogs) },
    viewport: { width: 420, height: 260 },
  });
  defer(() => context.close());
  return context;
}

// Under a sanitizer build the browser starts sanitized hosts. They write
// their reply before a leak report at exit, which the browser would ignore,
// so reports go to files that the test checks once the browser is closed.
function sanitizerLogs(dir) {
  const logPath = `log_path=${join(dir, "host")}`;
  const add = (options) => (options ? `${options}:${logPath}` : logPath);
  return { ASAN_OPTIONS: add(process.env.ASAN_OPTIONS), UBSAN_OPTIONS: add(process.env.UBSAN_OPTIONS) };
}

function assertNoSanitizerReports(dir) {
  const reports = readdirSync(dir).map((name) => readFileSync(join(dir, name), "utf8"));
  if (reports.length) throw new Error(`a native-messaging host reported:\n${reports.join("\n")}`);
}

// One native-messaging exchange with the installed updater, started the way
// the browser starts it.
export function askHost(user, request) {
  const body = Buffer.from(JSON.stringify(request));
  const length = Buffer.alloc(4);
  length.writeUInt32LE(body.length);
  const run = spawnSync(join(user.root, "tarn-updater"), [`chrome-extension://${EXTENSION_ID}/`], {
    input: Buffer.concat([length, body]),
    env: userEnv(user.home),
  });
  if (run.status !== 0) throw new Error(`the host failed (${run.status}): ${run.stderr}`);
  return JSON.parse(run.stdout.subarray(4).toString("utf8"));
}

// A condition that never settles (a worker that stopped answering) ends the
// wait at its deadline too, naming what was awaited.
export async function waitFor(condition, what, timeoutMs = 30000) {
  const deadline = Date.now() + timeoutMs;
  const late = () => new Error(`timed out after ${timeoutMs / 1000} s waiting for ${what}`);
  for (;;) {
    let timer;
    const expired = new Promise((_, reject) => {
      timer = setTimeout(() => reject(late()), Math.max(0, deadline - Date.now()));
    });
    const value = await Promise.race([condition(), expired]).finally(() => clearTimeout(timer));
    if (value) return value;
    if (Date.now() > deadline) throw late();
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

export function readManifestVersion(folder) {
  return JSON.parse(readFileSync(join(folder, "manifest.json"), "utf8")).version;
}

// Our extension's worker (at `version`, when given) once its start-up
// requests are done: until then its check may hold the updater's lock, and a
// request of the test's own would be refused. Workers of the folder before a
// reload no longer answer.
export async function startedWorker(context, version) {
  const ours = `chrome-extension://${EXTENSION_ID}/background.js`;
  return waitFor(async () => {
    for (const worker of context.serviceWorkers().filter((w) => w.url() === ours)) {
      try {
        if (version && (await worker.evaluate(() => chrome.runtime.getManifest().version)) !== version) continue;
        await worker.evaluate(() => self.tarnStartup);
        return worker;
      } catch {
        // A worker that went away with a reload.
      }
    }
    return null;
  }, `the extension's worker${version ? ` at ${version}` : ""}`);
}

export async function openPopup(context) {
  const popup = await context.newPage();
  await popup.goto(`chrome-extension://${EXTENSION_ID}/popup.html`);
  return popup;
}

// The popup's three values once `expected` shows; a timeout reports what it
// showed instead.
export async function popupShows(popup, expected) {
  const shown = () =>
    popup.evaluate(() => ({
      running: document.getElementById("running").textContent,
      installed: document.getElementById("installed").textContent,
      update: document.getElementById("update").textContent,
      error: document.getElementById("error").hidden ? "" : document.getElementById("error").textContent,
    }));
  try {
    await waitFor(async () => {
      const now = await shown();
      return Object.entries(expected).every(([key, value]) => now[key] === value);
    }, "the popup", 20000);
  } catch {
    throw new Error(`the popup shows ${JSON.stringify(await shown())}, expected ${JSON.stringify(expected)}`);
  }
}

export async function screenshot(page, name) {
  const dir = process.env.TARN_SCREENSHOT_DIR;
  if (!dir) return;
  mkdirSync(dir, { recursive: true });
  await page.screenshot({ path: join(dir, name) });
}
