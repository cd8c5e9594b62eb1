// The real judge under a managed policy: Chromium itself refuses our host
// when its mandatory policies ignore per-user host manifests, and the doctor
// names that policy; without it, the host answers and the doctor says nothing
// about policies. Chromium's policy folder is the machine's, so the cases run
// as root in a private mount namespace, where a folder of the test's own is
// mounted over /etc/chromium: the machine's /etc is never touched.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { existsSync, mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";
import { cleanups, launchBrowser, setUpUser, startedWorker, tempFolder, userEnv } from "./harness.mjs";

const UPDATER = process.env.TARN_UPDATER_PATH;
const HOST = "com.tarnworks.beta_updater";
const ETC = "/etc/chromium"; // Debian's Chromium reads policies/managed below it

function run(command, args, options = {}) {
  const result = spawnSync(command, args, { encoding: "utf8", ...options });
  if (result.error) throw result.error;
  return result;
}

function skipReason() {
  if (process.getuid() !== 0) return "needs root for a private mount namespace";
  if (!existsSync(ETC)) return `needs Debian's chromium (${ETC})`;
  // A container without CAP_SYS_ADMIN has root but no namespaces of its own.
  const probe = run("unshare", ["--mount", "true"]);
  if (probe.status !== 0) return `no mount namespace of our own: ${probe.stderr.trim()}`;
  return false;
}

// This file again, in a mount namespace of its own whose mounts nobody else
// sees and which ends with it.
if (process.env.TARN_PRIVATE_MOUNTS !== "1") {
  test("managed policies, in a private mount namespace", { skip: skipReason() }, () => {
    const self = fileURLToPath(import.meta.url);
    // Run as a plain script, which runs its tests and fails with them; under
    // the outer runner's context it would skip them.
    const env = { ...process.env, TARN_PRIVATE_MOUNTS: "1" };
    delete env.NODE_TEST_CONTEXT;
    const inner = run("unshare", ["--mount", "--propagation", "private", process.execPath, self], {
      env,
      stdio: "inherit",
    });
    assert.equal(inner.status, 0, "the cases in the namespace failed");
  });
} else {
  // Chromium's only managed policies are `policies`, or none; `files` adds
  // policy files by name, as written.
  const layPolicies = (defer, policies, files = {}) => {
    const etc = tempFolder(defer, "tarn-etc-chromium-");
    mkdirSync(join(etc, "policies", "managed"), { recursive: true });
    if (policies) writeFileSync(join(etc, "policies", "managed", "tarn-test.json"), JSON.stringify(policies));
    for (const [name, text] of Object.entries(files)) writeFileSync(join(etc, "policies", "managed", name), text);
    assert.equal(run("mount", ["--bind", etc, ETC]).status, 0, `mount over ${ETC}`);
    defer(() => assert.equal(run("umount", [ETC]).status, 0, `unmount ${ETC}`));
  };

  // What the real browser answers when the extension asks its host.
  // From the extension's worker once its start-up requests are done: the
  // updater refuses a request while another one holds its lock, and the
  // popup would send a request of its own.
  const askFromTheExtension = async (context) => {
    const worker = await startedWorker(context);
    return worker.evaluate(async (host) => {
      try {
        const runningVersion = chrome.runtime.getManifest().version;
        return { reply: await chrome.runtime.sendNativeMessage(host, { action: "status", runningVersion }) };
      } catch (error) {
        return { error: String(error.message) };
      }
    }, HOST);
  };

  const doctor = (user) => run(join(user.root, "tarn-updater"), ["--doctor"], { env: userEnv(user.home) });

  test("NativeMessagingUserLevelHosts false: the browser refuses the host, and the doctor names the policy", async (t) => {
    const defer = cleanups(t);
    layPolicies(defer, { NativeMessagingUserLevelHosts: false });
    const user = setUpUser(defer, UPDATER);
    const context = await launchBrowser(defer, user);
    assert.deepEqual(await askFromTheExtension(context), { error: "Specified native messaging host not found." });

    const found = doctor(user);
    assert.equal(found.status, 1, found.stdout);
    // A test build is a development build, and says so first.
    const [note, first] = found.stdout.split("\n");
    assert.match(note, /^note: development build: /);
    assert.equal(
      first,
      "problem: Chromium's managed policy NativeMessagingUserLevelHosts is false (set in " +
        `${ETC}/policies/managed/tarn-test.json): in Chromium, the browser ignores every per-user host manifest, ` +
        'ours included, so it says "Specified native messaging host not found"; ask your administrator to allow ' +
        "user-level native messaging hosts (NativeMessagingUserLevelHosts true)",
    );
  });

  // Files Chromium reads in its own JSON dialect, each with the policy that
  // blocks us; the browser refuses the host, and the doctor names the policy.
  const off = '"NativeMessagingUserLevelHosts": false';
  const dialectCases = [
    { name: "a comment and a trailing comma", files: { "a.json": `// set by IT\n{${off},}\n` }, blocking: "a.json" },
    {
      name: "the policy twice, the last false",
      files: { "a.json": `{"NativeMessagingUserLevelHosts": true, ${off}}` },
      blocking: "a.json",
    },
    {
      name: "a broken file beside a blocking one",
      files: { "a.json": '{"NativeMessagingUserLevelHosts": ', "b.json": `{${off}}` },
      blocking: "b.json",
    },
    {
      name: "a blocking policy beside one of the wrong type",
      files: { "a.json": `{${off}, "DeveloperToolsAvailability": "2"}` },
      blocking: "a.json",
    },
  ];
  for (const { name, files, blocking } of dialectCases) {
    test(`${name}: the browser refuses the host, and the doctor names the policy`, async (t) => {
      const defer = cleanups(t);
      layPolicies(defer, null, files);
      const user = setUpUser(defer, UPDATER);
      const context = await launchBrowser(defer, user);
      assert.deepEqual(await askFromTheExtension(context), { error: "Specified native messaging host not found." });

      const found = doctor(user);
      assert.equal(found.status, 1, found.stdout);
      assert.ok(
        found.stdout
          .split("\n")
          .includes(
            `problem: Chromium's managed policy NativeMessagingUserLevelHosts is false (set in ${ETC}/policies/managed/` +
              `${blocking}): in Chromium, the browser ignores every per-user host manifest, ours included, so it says ` +
              '"Specified native messaging host not found"; ask your administrator to allow user-level native ' +
              "messaging hosts (NativeMessagingUserLevelHosts true)",
          ),
        found.stdout,
      );
      assert.doesNotMatch(found.stdout, /cannot be read/);
    });
  }

  test("without the policy: the host answers, and the doctor says nothing about policies", async (t) => {
    const defer = cleanups(t);
    layPolicies(defer, null);
    const user = setUpUser(defer, UPDATER);
    const context = await launchBrowser(defer, user);
    const answer = await askFromTheExtension(context);
    assert.equal(answer.error, undefined);
    assert.equal(answer.reply.ok, true);
    assert.equal(answer.reply.installedVersion, user.version);

    const found = doctor(user);
    assert.equal(found.status, 0, found.stdout);
    assert.doesNotMatch(found.stdout, /polic/);
  });
}
