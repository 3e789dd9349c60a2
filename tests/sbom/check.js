// Holds a release's bill of materials to what it describes, beyond what its
// schema can say (ajv-cli checks that): it names dist/uninstall.exe with that
// file's SHA-256 and VERSION, and exactly the components that
// THIRD-PARTY-NOTICES.txt names, the four that uninstall.exe links
// statically among them; each with the version of its Debian package as
// installed here, and that package's copyright file whole in the notices.
// Prints what is wrong and exits 1.
//
//   node tests/sbom/check.js DIST VERSION
"use strict";

const { createHash } = require("node:crypto");
const { execFileSync } = require("node:child_process");
const { readFileSync } = require("node:fs");
const path = require("node:path");

const [dist, version] = process.argv.slice(2);
if (!dist || !version) {
  console.error("usage: node check.js DIST VERSION");
  process.exit(64);
}
const problems = [];
const bom = JSON.parse(readFileSync(path.join(dist, "SBOM.cdx.json"), "utf8"));
const notices = readFileSync(path.join(dist, "THIRD-PARTY-NOTICES.txt"), "utf8");

const program = bom.metadata.component;
const sha256 = createHash("sha256")
  .update(readFileSync(path.join(dist, "uninstall.exe")))
  .digest("hex");
if (program.name !== "uninstall.exe" || program.version !== version) {
  problems.push(`the program is ${program.name} ${program.version}, want uninstall.exe ${version}`);
}
const hashes = (program.hashes || []).filter((hash) => hash.alg === "SHA-256");
if (hashes.length !== 1 || hashes[0].content !== sha256) {
  problems.push(`the program's SHA-256 is ${JSON.stringify(hashes)}, want ${sha256}`);
}

const noticed = [...notices.matchAll(/^Component: (.+)$/gm)].map((match) => match[1]).sort();
const listed = bom.components.map((component) => component.name).sort();
if (JSON.stringify(noticed) !== JSON.stringify(listed)) {
  problems.push(`the notices name ${noticed.join(", ")}; the bill of materials ${listed.join(", ")}`);
}
for (const name of ["libgcc", "libstdc++", "mingw-w64 runtime", "winpthreads"]) {
  if (!noticed.includes(name)) {
    problems.push(`the notices do not name ${name}, which uninstall.exe links statically`);
  }
}

for (const component of bom.components) {
  const pkg = (component.properties || []).find((p) => p.name === "nuvra:debian-package")?.value;
  if (!pkg) {
    problems.push(`${component.name} names no Debian package`);
    continue;
  }
  const installed = execFileSync("dpkg-query", ["-W", "-f=${Version}", pkg], { encoding: "utf8" });
  if (component.version !== installed) {
    problems.push(`${component.name}: version ${component.version}, but ${pkg} ${installed} is installed`);
  }
  if (!component.purl?.startsWith(`pkg:deb/debian/${pkg}@${encodeURIComponent(installed)}?`)) {
    problems.push(`${component.name}: the package URL ${component.purl} is not ${pkg}'s`);
  }
  const copyright = readFileSync(`/usr/share/doc/${pkg}/copyright`, "utf8");
  if (!notices.includes(copyright)) {
    problems.push(`${component.name}: the notices do not hold /usr/share/doc/${pkg}/copyright whole`);
  }
}
const refs = bom.dependencies.find((d) => d.ref === program["bom-ref"])?.dependsOn || [];
if (JSON.stringify([...refs].sort()) !== JSON.stringify(bom.components.map((c) => c["bom-ref"]).sort())) {
  problems.push(`uninstall.exe depends on ${refs.join(", ")}, not on every component`);
}

for (const problem of problems) {
  console.error(`sbom-check: ${problem}`);
}
process.exitCode = problems.length === 0 ? 0 : 1;
