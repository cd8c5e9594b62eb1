// What to do about the browser's own native-messaging errors, which say what
// failed but not how to mend it. The texts are Chromium's
// (extensions/browser/api/messaging/native_message_host.cc); the updater's
// own errors already say what to do and get nothing added.
const DOCTOR = '"$HOME/Library/Application Support/Tarn Beta/tarn-updater" --doctor';
const AGAIN =
  `Run Tarn Preview Setup again. If this stays, run ${DOCTOR} in a terminal: ` +
  "it names what is in the way, a browser policy among them, and what to do.";

const NEXT_STEPS = new Map([
  ["Specified native messaging host not found.", `The browser cannot find Tarn's updater. ${AGAIN}`],
  [
    "Access to the specified native messaging host is forbidden.",
    `The browser does not let this extension start Tarn's updater. ${AGAIN}`,
  ],
  ["Native host has exited.", `Tarn's updater ended without an answer. ${AGAIN}`],
]);

// The next step for an error text, or "" when there is none to add.
export function nextStep(error) {
  return NEXT_STEPS.get(String(error || "")) || "";
}
