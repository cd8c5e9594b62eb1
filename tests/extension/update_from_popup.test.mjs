// An update end to end: nginx offers a newer release signed by tarn-release,
// the popup shows it, "Install update" runs the installed updater, and the
// extension restarts from the swapped-in folder.
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { cpSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { connect } from "node:net";
import { join } from "node:path";
import { test } from "node:test";
import {
  askHost,
  cleanups,
  launchBrowser,
  openPopup,
  popupShows,
  readManifestVersion,
  screenshot,
  setUpUser,
  startedWorker,
  tempFolder,
  waitFor,
} from "./harness.mjs";

const env = process.env;
const PORT = Number(env.TARN_E2E_PORT);

function nextVersion(version) {
  const parts = version.split(".").map(Number);
  parts[parts.length - 1] += 1;
  return parts.join(".");
}

// The staged sample extension under a new version, packed and signed the way
// releases are made, into <www>/downloads.
function publishRelease(defer, www, version) {
  const source = join(tempFolder(defer, "tarn-release-src-"), "extension");
  cpSync(env.TARN_PACKED_EXTENSION_DIR, source, { recursive: true });
  const manifest = JSON.parse(readFileSync(join(source, "manifest.json"), "utf8"));
  writeFileSync(join(source, "manifest.json"), JSON.stringify({ ...manifest, version }, null, 2));
  const pack = spawnSync(env.TARN_RELEASE_TOOL, ["pack", source, join(www, "downloads"), "--signing-key", env.TARN_SIGNING_KEY_FILE], {
    encoding: "utf8",
  });
  assert.equal(pack.status, 0, pack.stderr);
}

function portAnswers(port) {
  return new Promise((resolve) => {
    const socket = connect({ host: "127.0.0.1", port }, () => {
      socket.destroy();
      resolve(true);
    });
    socket.on("error", () => resolve(false));
  });
}

// nginx in the foreground as our child; on Linux setpriv makes it die with us
// even if this script is killed, so the port is never left taken. macOS has
// no parent-death signal: there the clean-up alone stops it.
async function startNginx(defer, prefix, www) {
  if (await portAnswers(PORT)) throw new Error(`port ${PORT} is already in use`);
  mkdirSync(join(prefix, "tmp"));
  const conf = `daemon off;
master_process off;
worker_processes 1;
pid ${prefix}/nginx.pid;
error_log ${prefix}/error.log;
events { worker_connections 64; }
http {
  log_format requests '$request_method $uri';
  access_log ${prefix}/access.log requests;
  client_body_temp_path ${prefix}/tmp/body;
  proxy_temp_path ${prefix}/tmp/proxy;
  fastcgi_temp_path ${prefix}/tmp/fastcgi;
  uwsgi_temp_path ${prefix}/tmp/uwsgi;
  scgi_temp_path ${prefix}/tmp/scgi;
  default_type application/octet-stream;
  server {
    listen 127.0.0.1:${PORT} ssl;
    server_name localhost;
    ssl_certificate ${env.TARN_TEST_PKI}/localhost.pem;
    ssl_certificate_key ${env.TARN_TEST_PKI}/localhost-key.pem;
    root ${www};
  }
}
`;
  writeFileSync(join(prefix, "nginx.conf"), conf);
  const nginxArgs = ["-p", `${prefix}/`, "-e", `${prefix}/error.log`, "-c", `${prefix}/nginx.conf`];
  const [command, ...args] =
    process.platform === "linux" ? ["setpriv", "--pdeathsig", "KILL", env.TARN_NGINX, ...nginxArgs] : [env.TARN_NGINX, ...nginxArgs];
  const nginx = spawn(command, args, { stdio: "ignore" });
  const exited = new Promise((resolve) => nginx.once("exit", resolve));
  defer(async () => {
    nginx.kill("SIGKILL");
    await exited;
  });
  try {
    await waitFor(() => nginx.exitCode === null && portAnswers(PORT), "nginx", 10000);
  } catch {
    const log = existsSync(join(prefix, "error.log")) ? readFileSync(join(prefix, "error.log"), "utf8") : "";
    throw new Error(`nginx did not start: ${log}`);
  }
  return () => {
    const log = join(prefix, "access.log");
    return existsSync(log) ? readFileSync(log, "utf8").trim().split("\n").filter(Boolean) : [];
  };
}

// A user after `--setup`, nginx offering the next version, and the browser
// with the extension started at the installed version.
async function servedSetup(t) {
  const defer = cleanups(t);
  const user = setUpUser(defer, env.TARN_E2E_UPDATER);
  const next = nextVersion(user.version);
  const server = tempFolder(defer, "tarn-server-");
  const www = join(server, "www");
  publishRelease(defer, www, next);
  const requests = await startNginx(defer, server, www);
  const context = await launchBrowser(defer, user);
  await startedWorker(context, user.version);
  return { user, next, requests, context };
}

test("a newer release installs from the popup and the extension restarts from the new folder", async (t) => {
  const { user, next, requests, context } = await servedSetup(t);
  let popup = await openPopup(context);
  await popupShows(popup, { running: user.version, installed: user.version, update: `ready (${next})`, error: "" });
  await screenshot(popup, "popup-update-ready.png");
  assert.deepEqual(requests(), ["GET /downloads/beta-update.json"], "start-up checked once and downloaded nothing");

  await popup.locator("#install").click();
  await startedWorker(context, next);
  assert.equal(readManifestVersion(join(user.root, "extension")), next);
  assert.equal(readManifestVersion(join(user.root, "previous")), user.version);
  assert.ok(!existsSync(join(user.root, "extension", "setup-probe.json")), "the probe left with the old folder");
  assert.equal(requests().filter((r) => r === "GET /downloads/tarn-beta-update.zip").length, 1);

  popup = await openPopup(context);
  await popupShows(popup, { running: next, installed: next, update: "up to date", error: "" });
  await screenshot(popup, "popup-after-update.png");
});

// The popup was closed while its install ran, so the reply that asks for the
// reload was lost: the folder is new, the extension still runs the old one.
test("an extension left running the old folder offers the reload, which restarts it from the new one", async (t) => {
  const { user, next, requests, context } = await servedSetup(t);
  const installed = askHost(user, { action: "install", runningVersion: user.version });
  assert.deepEqual(installed, { ok: true, version: next, installedVersion: next, reload: true });

  const popup = await openPopup(context);
  await popupShows(popup, { running: user.version, installed: next, update: `ready (${next})`, error: "" });
  await popup.locator("#install").click();
  await startedWorker(context, next);
  assert.equal(requests().filter((r) => r === "GET /downloads/tarn-beta-update.zip").length, 1, "the reload downloads nothing");
});
