// The setup page in headless Debian chromium, with a stand-in for the app's
// "setup" message handler that records every command.
import { test, before, after, beforeEach, afterEach } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { pathToFileURL } from "node:url";
import { chromium } from "playwright-core";

const pageDir = process.env.TARN_PAGE_DIR;
const shots = process.env.TARN_SCREENSHOT_DIR;
assert.ok(pageDir, "TARN_PAGE_DIR names the built page folder");
const pageURL = pathToFileURL(join(pageDir, "index.html")).href;
const FOLDER = "/home/ada/Library/Application Support/Tarn Beta/extension";

let browser;
let context;
let page;
let requests;

before(async () => {
  if (shots) mkdirSync(shots, { recursive: true });
  browser = await chromium.launch({
    executablePath: process.env.TARN_CHROMIUM || "/usr/bin/chromium",
    chromiumSandbox: process.getuid() !== 0,
    args: ["--disable-gpu", "--no-first-run", "--disable-background-networking",
      "--disable-component-update", "--disable-sync"],
  });
});

after(async () => {
  await browser?.close();
});

beforeEach(async () => {
  context = await browser.newContext({ viewport: { width: 680, height: 760 } });
  page = await context.newPage();
  requests = [];
  page.on("request", (request) => requests.push(request.url()));
  page.on("pageerror", (error) => assert.fail(`page error: ${error.message}`));
  await page.clock.install();
  await page.addInitScript(() => {
    window.sent = [];
    window.webkit = { messageHandlers: { setup: { postMessage: (body) => window.sent.push(body) } } };
  });
  await page.goto(pageURL);
});

afterEach(async () => {
  await context.close();
});

const sent = () => page.evaluate(() => window.sent.splice(0));
const receive = (event) => page.evaluate((e) => window.tarnSetup.receive(e), event);
const focused = () => page.evaluate(() => document.activeElement?.id);
const visibleStep = () => page.evaluate(() => [...document.querySelectorAll(".step")].filter((s) => !s.hidden).map((s) => s.id));

async function shot(name) {
  if (shots) await page.screenshot({ path: join(shots, `${name}.png`) });
}

// The step shows whole in the 680 x 760 window, without scrolling.
async function assertFits() {
  const { width, height } = await page.evaluate(() => ({
    width: document.documentElement.scrollWidth,
    height: document.documentElement.scrollHeight,
  }));
  assert.ok(width <= 680 && height <= 760, `page is ${width} x ${height}`);
}

test("the whole setup goes with the Return key alone", async () => {
  assert.deepEqual(await visibleStep(), ["step-install"]);
  assert.equal(await focused(), "install");
  await assertFits();
  await shot("1-install");

  await page.keyboard.press("Enter");
  assert.deepEqual(await sent(), ["install"]);
  assert.ok(await page.isVisible("#busy"));
  assert.ok(await page.isDisabled("#install"));
  await shot("1-installing");

  await receive({ type: "installed", folder: FOLDER });
  assert.deepEqual(await visibleStep(), ["step-load"]);
  assert.equal(await page.textContent("#folder"), FOLDER);
  assert.equal(await focused(), "copy-extensions");
  assert.deepEqual(await sent(), ["check"], "checks at once for a confirmation");
  await assertFits();

  await page.keyboard.press("Enter");
  assert.deepEqual(await sent(), ["copyExtensions"]);
  await receive({ type: "copied", target: "extensions" });
  assert.match(await page.textContent("#copied"), /address copied/);
  assert.equal(await focused(), "copy-folder");
  await shot("2-load");

  await page.keyboard.press("Enter");
  assert.deepEqual(await sent(), ["copyFolder"]);
  await receive({ type: "copied", target: "folder" });
  assert.match(await page.textContent("#copied"), /Folder path copied/);
  assert.equal(await focused(), "loaded");

  await page.keyboard.press("Enter");
  assert.deepEqual(await visibleStep(), ["step-wait"]);
  assert.deepEqual(await sent(), ["check"]);
  await page.clock.runFor(4100);
  assert.deepEqual(await sent(), ["check"], "keeps asking while waiting");
  await assertFits();
  await shot("3-wait");

  await receive({ type: "confirmed" });
  assert.deepEqual(await visibleStep(), ["step-done"]);
  assert.equal(await focused(), "finish");
  await page.clock.runFor(10000);
  assert.deepEqual(await sent(), [], "stops asking once confirmed");
  await assertFits();
  await shot("4-done");

  await page.keyboard.press("Enter");
  assert.deepEqual(await sent(), ["done"]);
});

test("an error shows its message whole and offers to try again", async () => {
  await page.click("#install");
  await sent();
  const message = "Installation could not finish. another Tarn update is running; try again shortly\n";
  await receive({ type: "error", message });
  assert.deepEqual(await visibleStep(), ["step-error"]);
  assert.equal(await page.textContent("#error-message"), message);
  assert.equal(await page.getAttribute("#error-message", "role"), "alert");
  assert.equal(await focused(), "retry");
  assert.ok(!(await page.isDisabled("#install")), "the busy state ends");
  await assertFits();
  await shot("error");

  await page.keyboard.press("Enter");
  assert.deepEqual(await sent(), ["install"]);
  assert.deepEqual(await visibleStep(), ["step-install"]);
  assert.ok(await page.isVisible("#busy"));

  await receive({ type: "installed", folder: FOLDER });
  assert.deepEqual(await visibleStep(), ["step-load"]);
});

test("the confirmation may arrive before the user says the extension is loaded", async () => {
  await page.click("#install");
  await receive({ type: "installed", folder: FOLDER });
  await receive({ type: "confirmed" });
  assert.deepEqual(await visibleStep(), ["step-done"]);
  await page.click("#finish");
  assert.deepEqual(await sent(), ["install", "check", "done"]);
});

test("texts from the app are shown as text, never as markup", async () => {
  const folder = '/tmp/<img src=x onerror="window.sent.push(1)">&amp;"q"\n';
  await receive({ type: "installed", folder });
  assert.equal(await page.textContent("#folder"), folder);
  assert.equal(await page.locator("#folder img").count(), 0);
  assert.deepEqual(await sent(), ["check"]);
});

test("events that do not fit are ignored", async () => {
  for (const event of [null, "installed", 7, { type: "bogus" }, { type: "toString" }, { type: "copied", target: "x" }, {}]) {
    await receive(event);
  }
  assert.deepEqual(await visibleStep(), ["step-install"]);
  assert.equal(await focused(), "install");
  assert.deepEqual(await sent(), []);
});

test("the way back from waiting shows the steps again", async () => {
  await receive({ type: "installed", folder: FOLDER });
  await page.click("#loaded");
  await page.click("#back");
  assert.deepEqual(await visibleStep(), ["step-load"]);
  assert.equal(await focused(), "copy-extensions");
});

test("every button is named and the page loads nothing from outside its folder", async () => {
  const unnamed = await page.evaluate(() =>
    [...document.querySelectorAll("button")].filter((b) => !b.textContent.trim()).map((b) => b.id));
  assert.deepEqual(unnamed, []);
  assert.equal(await page.getAttribute("html", "lang"), "en");
  for (const url of requests) {
    assert.ok(url.startsWith(pathToFileURL(pageDir).href + "/"), `loaded ${url}`);
  }
  assert.ok(requests.some((url) => url.endsWith("/mark.png")));
});

test("what the doctor found shows under the waiting step, replaced by each answer", async () => {
  await page.click("#install");
  await receive({ type: "installed", folder: FOLDER });
  await page.click("#loaded");
  const items = () => page.locator("#doctor-problems li").allTextContents();
  const policy = "Chromium's managed policy NativeMessagingUserLevelHosts is false (set in /etc/chromium/policies/" +
    "managed/a.json): in Chromium, the browser ignores every per-user host manifest, ours included; ask your " +
    "administrator to allow user-level native messaging hosts (NativeMessagingUserLevelHosts true)";
  const foreign = "/home/ada/.config/chromium/NativeMessagingHosts/com.tarnworks.beta_updater.json: our host name, " +
    "but it starts another program, /opt/<b>x</b>";
  await receive({ type: "doctor", problems: [policy, foreign, ...Array(6).fill(policy)].join("\n") });
  assert.equal(await page.isVisible("#doctor"), true);
  const shown = await items();
  assert.equal(shown.length, 8);
  assert.equal(shown[0], policy.replace("; ask", "What to do: ask"), "the doctor's words, its advice on its own line");
  assert.equal(shown[1], foreign + "What to do: run Tarn Preview Setup again.", "a finding without advice gets the general one");
  assert.equal(await page.locator("#doctor-problems b").count(), 0, "text, never markup");
  await assertFits();
  await shot("page-doctor-problems");

  await receive({ type: "doctor", problems: "" });
  assert.deepEqual(await items(), []);
  assert.match(await page.textContent("#doctor"), /it is whole.*Chrome has not started the extension yet/);
  assert.deepEqual(await visibleStep(), ["step-wait"]);

  await page.click("#back");
  await page.click("#copy-extensions");
  await receive({ type: "error", message: "Installation could not finish. x" });
  await page.click("#retry");
  assert.equal(await page.isVisible("#doctor"), false, "a new installation starts without the old answer");
});
