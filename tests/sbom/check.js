// Holds a release's bill of materials to what it describes and to what a
// scanner needs: it passes the CycloneDX library's strict validator (beyond
// the schema that ajv-cli checks); it names dist/uninstall.exe with that
// file's SHA-256 and VERSION, and exactly the components that
// THIRD-PARTY-NOTICES.txt names, the four that uninstall.exe links
// statically among them, each nested in its Debian package with the
// version installed here, and that package's copyright file whole in the
// notices. It has NTIA's minimum elements (authors, a supplier, name,
// version and unique identifier for every component, the dependencies, a
// timestamp). Every package URL is read alike by two implementations,
// packageurl-js and purl, is written as the purl specification writes it
// (the rule checked on the specification's own Debian example, which purl
// carries), and has no subpath; a Debian package's upstream= is the source
// package that Built-Using names, if any; each package names the upstream
// project it is built from as its pedigree, and by CPE only under a name
// that NVD's dictionary has. Each component's licences are an SPDX
// expression of known identifiers, with the text of each LicenseRef; it is
// marked as linked statically; its dependencies are those that MAP shows;
// CMake and Ninja are among the tools. Prints what is wrong and exits 1.
//
//   node tests/sbom/check.js DIST VERSION MAP
"use strict";

const CDX = require("@cyclonedx/cyclonedx-library");
const { PackageURL } = require("packageurl-js");
const { createHash } = require("node:crypto");
const { execFileSync } = require("node:child_process");
const { readFileSync } = require("node:fs");
const path = require("node:path");

const [dist, version, mapFile] = process.argv.slice(2);
if (!dist || !version || !mapFile) {
  console.error("usage: node check.js DIST VERSION MAP");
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

const packages = bom.components;
const parts = packages.flatMap((pkg) => pkg.components || []);
const propertyOf = (component, name) =>
  (component.properties || []).find((p) => p.name === `nuvra:${name}`)?.value;

const noticed = [...notices.matchAll(/^Component: (.+)$/gm)].map((match) => match[1]).sort();
const listed = parts.map((component) => component.name).sort();
if (JSON.stringify(noticed) !== JSON.stringify(listed)) {
  problems.push(`the notices name ${noticed.join(", ")}; the bill of materials ${listed.join(", ")}`);
}
for (const name of ["libgcc", "libstdc++", "mingw-w64 runtime", "winpthreads"]) {
  if (!noticed.includes(name)) {
    problems.push(`the notices do not name ${name}, which uninstall.exe links statically`);
  }
}

for (const pkgComponent of packages) {
  const pkg = propertyOf(pkgComponent, "debian-package");
  if (!pkg || pkg !== pkgComponent.name) {
    problems.push(`${pkgComponent.name} is not named as its Debian package`);
    continue;
  }
  const [installed, builtUsing, source] = execFileSync(
    "dpkg-query",
    ["-W", "-f=${Version}\t${Built-Using}\t${source:Package}", pkg],
    { encoding: "utf8" },
  ).split("\t");
  if (pkgComponent.version !== installed) {
    problems.push(`${pkg}: version ${pkgComponent.version}, but ${installed} is installed`);
  }
  const parsed = pkgComponent.purl ? PackageURL.fromString(pkgComponent.purl) : {};
  if (parsed.type !== "deb" || parsed.name !== pkg || parsed.version !== installed) {
    problems.push(`${pkg}: the package URL ${pkgComponent.purl} is not ${pkg}'s`);
  }
  // The source package that the code is built from: Built-Using's, if it
  // names one, else the package's own.
  const from = builtUsing
    .split(",")
    .map((entry) => entry.trim().split(" ")[0])
    .filter(Boolean)[0] || source;
  const upstream = parsed.qualifiers?.upstream || "";
  if (upstream.replace(/@.*/, "") !== from) {
    problems.push(`${pkg}: upstream=${upstream}, but its code comes from the source package ${from}`);
  }
  if (pkgComponent.cpe?.includes(":mingw-w64:")) {
    problems.push(`${pkg}: the CPE ${pkgComponent.cpe} is not a name in NVD's dictionary`);
  }
  const ancestors = pkgComponent.pedigree?.ancestors || [];
  if (ancestors.length !== 1 || !ancestors[0].purl || ancestors[0].cpe !== pkgComponent.cpe) {
    problems.push(`${pkg} names no upstream project as its pedigree`);
  }
  const copyright = readFileSync(`/usr/share/doc/${pkg}/copyright`, "utf8");
  for (const part of pkgComponent.components || []) {
    if (propertyOf(part, "debian-package") !== pkg || part.version !== installed) {
      problems.push(`${part.name} is not of ${pkg} ${installed}`);
    }
    if (!notices.includes(copyright)) {
      problems.push(`${part.name}: the notices do not hold /usr/share/doc/${pkg}/copyright whole`);
    }
  }
}

// Licences: one SPDX expression for each component, of identifiers in SPDX's
// list, and the text of each LicenseRef beside it.
const spdxIds = new Set(
  JSON.parse(readFileSync(path.join(__dirname, "schema/spdx.schema.json"), "utf8")).enum,
);
for (const part of parts) {
  if (part.licenses?.length !== 1 || !part.licenses[0].expression) {
    problems.push(`${part.name} declares no licence expression`);
    continue;
  }
  const ids = part.licenses[0].expression.split(/[\s()]+/).filter((t) => t && !/^(AND|OR|WITH)$/.test(t));
  const texts = (part.evidence?.licenses || []).map((l) => l.license);
  for (const id of ids) {
    if (id.startsWith("LicenseRef-")) {
      if (!texts.some((l) => l.name === id && l.text?.content)) {
        problems.push(`${part.name}: ${id} has no text`);
      }
    } else if (!spdxIds.has(id)) {
      problems.push(`${part.name}: ${id} is not an SPDX identifier`);
    }
  }
  if (propertyOf(part, "linkage") !== "static") {
    problems.push(`${part.name} is not marked as linked statically`);
  }
}

// NTIA's minimum elements, and an identity of its own for each component.
if (!bom.metadata.authors?.length || !bom.metadata.supplier?.name || !bom.metadata.timestamp) {
  problems.push("the bill of materials names no authors, supplier or timestamp");
}
const everything = [program, ...packages, ...bom.metadata.tools.components];
for (const component of [...everything, ...parts]) {
  if (!component.supplier?.name || !component.name || !component.version) {
    problems.push(`${component.name} lacks a supplier, name or version`);
  }
}
for (const component of everything) {
  if (!component.purl) {
    problems.push(`${component.name} has no package URL`);
  }
}
const refs = [program, ...packages, ...parts].map((component) => component["bom-ref"]);
if (refs.some((r) => !r) || new Set(refs).size !== refs.length) {
  problems.push(`the bom-refs are not each there once: ${refs.join(", ")}`);
}
const purls = [program, ...packages].map((component) => component.purl);
if (new Set(purls).size !== purls.length) {
  problems.push(`two components share a package URL: ${purls.join(", ")}`);
}
const commit = propertyOf(program, "commit");
if (!commit || !program.purl?.includes(`@${version}?`) || !program.purl.includes(commit)) {
  problems.push(`uninstall.exe's package URL ${program.purl} names no version or commit`);
}
if (!/^urn:uuid:[0-9a-f-]{36}$/.test(bom.serialNumber || "")) {
  problems.push(`the serial number is ${bom.serialNumber}`);
}
const toolNames = bom.metadata.tools.components.map((tool) => tool.name);
for (const name of ["CMake", "Ninja"]) {
  if (!toolNames.includes(name)) {
    problems.push(`the tools are ${toolNames.join(", ")}: no ${name}`);
  }
}

// Dependencies: uninstall.exe on every component, and each component on
// those whose archive members the map shows it took.
const componentOf = (file) => {
  if (!file.startsWith("/")) {
    return undefined;
  }
  const name = file.replace(/\(.*\)$/, "").replace(/.*\//, "");
  return parts.find((part) => propertyOf(part, "linked-files").split(" ").includes(name))?.["bom-ref"];
};
const map = readFileSync(mapFile, "utf8").split("\n");
const wanted = new Map(parts.map((part) => [part["bom-ref"], new Set()]));
let member;
for (const line of map.slice(1, map.findIndex((l) => l.startsWith("Discarded input sections")))) {
  const [first, second] = line.trim().split(/\s+/);
  if (!first) {
    continue;
  }
  let by;
  if (/^\s/.test(line)) {
    by = first;
  } else if (second) {
    [member, by] = [first, second];
  } else {
    member = first;
  }
  if (by && member) {
    const [needed, needer] = [componentOf(member), componentOf(by)];
    if (needed && needer && needed !== needer) {
      wanted.get(needer).add(needed);
    }
    member = undefined;
  }
}
const said = new Map(bom.dependencies.map((d) => [d.ref, [...(d.dependsOn || [])].sort()]));
const everyPart = parts.map((part) => part["bom-ref"]).sort();
if (JSON.stringify(said.get(program["bom-ref"])) !== JSON.stringify(everyPart)) {
  problems.push(`uninstall.exe depends on ${said.get(program["bom-ref"])}, not on every component`);
}
for (const [part, needed] of wanted) {
  if (JSON.stringify(said.get(part)) !== JSON.stringify([...needed].sort())) {
    problems.push(`${part} depends on ${said.get(part)}; the linker's map says ${[...needed].sort()}`);
  }
}
const libstdcxx = said.get("component:libstdc++") || [];
for (const needed of ["component:libgcc", "component:mingw-w64 runtime"]) {
  if (!libstdcxx.includes(needed)) {
    problems.push(`libstdc++ does not depend on ${needed}`);
  }
}

// Package URLs, read by two implementations, as the specification writes
// them. Its rule for a Debian version: ":" as it is, "+" as %2B.
const allPurls = [
  ...everything.map((component) => component.purl),
  ...packages.flatMap((pkg) => (pkg.pedigree?.ancestors || []).map((a) => a.purl)),
].filter(Boolean);
const specVersion = (v) => encodeURIComponent(v).replace(/%3A/g, ":");
const purlChecks = import("purl").then(({ parse }) => {
  const specTypes = JSON.parse(
    readFileSync(path.join(__dirname, "node_modules/purl/vendor/purl-spec/purl-types.json"), "utf8"),
  );
  const example = specTypes.types.deb.examples.find((e) => e.includes("%2B"));
  const parsedExample = PackageURL.fromString(example);
  if (!example.includes(`@${specVersion(parsedExample.version)}?`)) {
    problems.push(`the version rule does not give the specification's own ${example}`);
  }
  for (const purl of allPurls) {
    let one;
    let other;
    try {
      one = PackageURL.fromString(purl);
      other = parse(purl);
    } catch (error) {
      problems.push(`the package URL ${purl} cannot be read: ${error.message}`);
      continue;
    }
    const fields = (p) => {
      const qualifiers = Object.fromEntries(Object.entries(p.qualifiers || {}).sort());
      return JSON.stringify([p.type, p.namespace || "", p.name, p.version || "", qualifiers, p.subpath || ""]);
    };
    if (fields(one) !== fields(other)) {
      problems.push(`packageurl-js and purl read ${purl} differently: ${fields(one)} and ${fields(other)}`);
    }
    if (one.subpath) {
      problems.push(`the package URL ${purl} has a subpath`);
    }
    if (one.version && !purl.includes(`@${specVersion(one.version)}`)) {
      problems.push(`the package URL ${purl} does not write its version as the specification does`);
    }
    const again = PackageURL.fromString(purl).toString().replace(/@[^?#]*/, `@${specVersion(one.version || "")}`);
    if (one.version && again !== purl) {
      problems.push(`the package URL ${purl} is not canonical: packageurl-js gives ${again}`);
    }
  }
});

purlChecks
  .then(() => new CDX.Validation.JsonStrictValidator(CDX.Spec.Version.v1dot5).validate(JSON.stringify(bom)))
  .then((errors) => {
    if (errors) {
      problems.push(`the strict validator rejects it: ${JSON.stringify(errors, null, 2)}`);
    }
    for (const problem of problems) {
      console.error(`sbom-check: ${problem}`);
    }
    process.exitCode = problems.length === 0 ? 0 : 1;
  });
