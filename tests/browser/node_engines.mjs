// The node that runs the browser tests must be one that every package of the
// lock file accepts: a fresh Debian 12 brings its own node 18, older than
// what the newest playwright-core asks for, and npm only warns about it.
//
//   node node_engines.mjs package-lock.json
//
// Reads the ranges npm writes there: ">=A.B.C", "^A.B.C", "A.B.C", joined by
// spaces (all) and "||" (any).
import { readFileSync } from "node:fs";

const parse = (text) => text.split(".").map((part) => Number(part.replace(/^v/, "")));
const compare = (a, b) => {
  for (let i = 0; i < 3; i++) if ((a[i] ?? 0) !== (b[i] ?? 0)) return (a[i] ?? 0) - (b[i] ?? 0);
  return 0;
};
const comparator = (term, version) => {
  const match = /^(>=|>|<=|<|\^|=)?v?(\d+(?:\.\d+){0,2})$/.exec(term);
  if (!match) throw new Error(`cannot read the range term "${term}"`);
  const [, op = "=", bound] = match;
  const wanted = parse(bound);
  const order = compare(version, wanted);
  switch (op) {
    case ">=": return order >= 0;
    case ">": return order > 0;
    case "<=": return order <= 0;
    case "<": return order < 0;
    case "^": return order >= 0 && version[0] === wanted[0];
    default: return order === 0;
  }
};
const satisfies = (version, range) =>
  range.split("||").some((all) => all.trim().split(/\s+/).every((term) => comparator(term, parse(version))));

const lock = JSON.parse(readFileSync(process.argv[2], "utf8"));
const refused = Object.entries(lock.packages ?? {})
  .filter(([, info]) => info.engines?.node && !satisfies(process.versions.node, info.engines.node))
  .map(([name, info]) => `${name || "the project"} ${info.version ?? ""} needs node ${info.engines.node}`);
if (refused.length) {
  console.error(`node ${process.versions.node} cannot run the browser tests:\n  ${refused.join("\n  ")}`);
  process.exit(1);
}
console.log(`node ${process.versions.node} fits every package of ${process.argv[2]}`);
