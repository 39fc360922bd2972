// Whether a Node.js version is one every tool the page is built and tested with supports: the
// "engines" of web/package.json's devDependencies as web/package-lock.json records them, read by
// npm's own semver. Prints each tool that refuses the version with its range, and ends 1 then.
// Usage: node node-fits.cjs VERSION LOCK_FILE NPM_PROGRAM
"use strict";
const fs = require("fs");
const path = require("path");

const [version, lockFile, npmProgram] = process.argv.slice(2);

function npmSemver() {
  // npm's own copy, found from its program (/usr/lib/node_modules/npm/bin/npm-cli.js and the like).
  const npmFolder = path.dirname(path.dirname(fs.realpathSync(npmProgram)));
  return require(require.resolve("semver", { paths: [npmFolder, path.join(npmFolder, "node_modules")] }));
}

let semver;
try {
  semver = npmSemver();
} catch {
  console.log(`(npm's semver was not found beside ${npmProgram}: the tools' ranges could not be checked)`);
  process.exit(0);
}
const lock = JSON.parse(fs.readFileSync(lockFile, "utf8"));
const tools = Object.keys(lock.packages[""].devDependencies || {});
const refusing = [];
for (const name of tools) {
  const range = lock.packages[`node_modules/${name}`]?.engines?.node;
  if (range && !semver.satisfies(version, range)) refusing.push(`${name} (${range})`);
}
if (refusing.length) {
  console.log(refusing.join(", "));
  process.exit(1);
}
