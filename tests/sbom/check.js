// Holds a release's bill of materials to what it describes and to what a
// scanner needs: it passes the CycloneDX library's strict validator (beyond
// the schema that ajv-cli checks); it names dist/uninstall.exe with that
// file's SHA-256 and VERSION, and exactly the components that
// THIRD-PARTY-NOTICES.txt names, the four that uninstall.exe links
// statically among them; each with the version of its Debian package as
// installed here, and that package's copyright file whole in the notices.
// It has NTIA's minimum elements (authors, a supplier, name, version and
// unique identifier for every component, the dependencies, a timestamp);
// every package URL is canonical, the same once read and written again by
// packageurl-js; each component names the upstream project it is built
// from, by CPE and as its pedigree; CMake and Ninja are among the tools.
// Prints what is wrong and exits 1.
//
//   node tests/sbom/check.js DIST VERSION
"use strict";

const CDX = require("@cyclonedx/cyclonedx-library");
const { PackageURL } = require("packageurl-js");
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
  const parsed = component.purl ? PackageURL.fromString(component.purl) : {};
  if (parsed.type !== "deb" || parsed.name !== pkg || parsed.version !== installed) {
    problems.push(`${component.name}: the package URL ${component.purl} is not ${pkg}'s`);
  }
  const copyright = readFileSync(`/usr/share/doc/${pkg}/copyright`, "utf8");
  if (!notices.includes(copyright)) {
    problems.push(`${component.name}: the notices do not hold /usr/share/doc/${pkg}/copyright whole`);
  }
}
// NTIA's minimum elements, and an identity of its own for each component.
if (!bom.metadata.authors?.length || !bom.metadata.supplier?.name || !bom.metadata.timestamp) {
  problems.push("the bill of materials names no authors, supplier or timestamp");
}
const everything = [program, ...bom.components, ...bom.metadata.tools.components];
for (const component of everything) {
  if (!component.supplier?.name || !component.name || !component.version || !component.purl) {
    problems.push(`${component.name} lacks a supplier, name, version or package URL`);
  }
}
const purls = [program, ...bom.components].map((component) => component.purl);
if (new Set(purls).size !== purls.length) {
  problems.push(`two components share a package URL: ${purls.join(", ")}`);
}
const commit = program.properties?.find((p) => p.name === "nuvra:commit")?.value;
if (!commit || !program.purl?.includes(`@${version}?`) || !program.purl.includes(commit)) {
  problems.push(`uninstall.exe's package URL ${program.purl} names no version or commit`);
}
if (!/^urn:uuid:[0-9a-f-]{36}$/.test(bom.serialNumber || "")) {
  problems.push(`the serial number is ${bom.serialNumber}`);
}
for (const component of bom.components) {
  const ancestors = component.pedigree?.ancestors || [];
  if (!component.purl?.includes("upstream=") || !component.cpe || ancestors.length !== 1 ||
      !ancestors[0].purl || ancestors[0].cpe !== component.cpe) {
    problems.push(`${component.name} names no upstream source package, CPE or pedigree ancestor`);
  }
  if (component.licenses?.length !== 1 || !component.licenses[0].expression) {
    problems.push(`${component.name} declares no licence`);
  }
}
const toolNames = bom.metadata.tools.components.map((tool) => tool.name);
for (const name of ["CMake", "Ninja"]) {
  if (!toolNames.includes(name)) {
    problems.push(`the tools are ${toolNames.join(", ")}: no ${name}`);
  }
}
const allPurls = [
  ...everything.map((component) => component.purl),
  ...bom.components.flatMap((component) => (component.pedigree?.ancestors || []).map((a) => a.purl)),
];
for (const purl of allPurls.filter(Boolean)) {
  let again;
  try {
    again = PackageURL.fromString(purl).toString();
  } catch (error) {
    again = `${error.message}`;
  }
  if (again !== purl) {
    problems.push(`the package URL ${purl} is not canonical: packageurl-js gives ${again}`);
  }
}

const refs = bom.dependencies.find((d) => d.ref === program["bom-ref"])?.dependsOn || [];
if (JSON.stringify([...refs].sort()) !== JSON.stringify(bom.components.map((c) => c["bom-ref"]).sort())) {
  problems.push(`uninstall.exe depends on ${refs.join(", ")}, not on every component`);
}

new CDX.Validation.JsonStrictValidator(CDX.Spec.Version.v1dot5)
  .validate(JSON.stringify(bom))
  .then((errors) => {
    if (errors) {
      problems.push(`the strict validator rejects it: ${JSON.stringify(errors, null, 2)}`);
    }
    for (const problem of problems) {
      console.error(`sbom-check: ${problem}`);
    }
    process.exitCode = problems.length === 0 ? 0 : 1;
  });
