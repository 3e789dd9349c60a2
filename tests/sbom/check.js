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
// carries), and has no subpath. Each component's licences are an SPDX
// expression of known identifiers, or a list that gives each LicenseRef's
// text; it is marked as linked statically; its dependencies are those that
// MAP shows; CMake and Ninja are among the tools.
//
// What the scanners match by (docs/packaging.md says how each reads it):
// - one operating-system component, the system's ID and point release,
//   listing every Debian package as its dependency (Trivy);
// - a Debian package's own source package as upstream= in its URL, as dpkg's
//   Source field gives it (Syft, Grype), and as Trivy's SrcName and
//   SrcVersion;
// - each source package that a package is built from, its own and those its
//   Built-Using names, as a component of its own, named in the package's
//   pedigree by the same URL (OSV, Dependency-Track);
// - one package URL for one package wherever it is named, a tool included;
// - a CPE at most once, and only where its version is that of what carries
//   it: GCC's on the upstream release, not on Debian's packages.
// Each of these is broken once below, on a copy, and the check must say so.
// Prints what is wrong and exits 1.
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
const shipped = JSON.parse(readFileSync(path.join(dist, "SBOM.cdx.json"), "utf8"));
const notices = readFileSync(path.join(dist, "THIRD-PARTY-NOTICES.txt"), "utf8");
const sha256 = createHash("sha256")
  .update(readFileSync(path.join(dist, "uninstall.exe")))
  .digest("hex");
const spdxIds = new Set(
  JSON.parse(readFileSync(path.join(__dirname, "schema/spdx.schema.json"), "utf8")).enum,
);
const map = readFileSync(mapFile, "utf8").split("\n");

// The system, as os-release and /etc/debian_version say.
const osReleaseText = readFileSync("/etc/os-release", "utf8");
const osRelease = Object.fromEntries(
  ["ID", "VERSION_ID"].map((key) => [key, osReleaseText.match(new RegExp(`^${key}="?([^"\n]*)"?$`, "m"))?.[1]]),
);
const debianVersion = readFileSync("/etc/debian_version", "utf8").trim();
const pointRelease =
  /^[0-9.]+$/.test(debianVersion) && debianVersion.split(".")[0] === osRelease.VERSION_ID
    ? debianVersion
    : osRelease.VERSION_ID;
const distro = `${osRelease.ID}-${osRelease.VERSION_ID}`;
// The purl specification's rule for a Debian version: ":" as it is, "+" as
// %2B.
const specVersion = (v) => encodeURIComponent(v).replace(/%3A/g, ":");

// What dpkg says of a package: its version, own source and Built-Using.
const dpkgSays = new Map();
function dpkg(pkg) {
  if (!dpkgSays.has(pkg)) {
    const fields = "${Version}\t${source:Package}\t${source:Version}\t${Built-Using}";
    const said = execFileSync("dpkg-query", ["-W", `-f=${fields}`, pkg], { encoding: "utf8" });
    const [installed, source, sourceVersion, builtUsing] = said.split("\t");
    const builtWith = builtUsing
      .split(",")
      .map((entry) => entry.trim().match(/^(\S+) \(= (\S+)\)$/))
      .filter(Boolean)
      .map(([, name, v]) => ({ name, version: v }));
    dpkgSays.set(pkg, { installed, source: { name: source, version: sourceVersion }, builtWith });
  }
  return dpkgSays.get(pkg);
}
const copyrightOf = (pkg) => readFileSync(`/usr/share/doc/${pkg}/copyright`, "utf8");

// Every object of the bill of materials that has KEY, at any depth.
function everyWith(value, key, found = []) {
  if (Array.isArray(value)) {
    value.forEach((item) => everyWith(item, key, found));
  } else if (value !== null && typeof value === "object") {
    if (key in value) {
      found.push(value);
    }
    Object.values(value).forEach((item) => everyWith(item, key, found));
  }
  return found;
}

// What the linker's map says each component took from another.
function mapNeeds(parts, propertyOf) {
  const componentOf = (file) => {
    if (!file.startsWith("/")) {
      return undefined;
    }
    const name = file.replace(/\(.*\)$/, "").replace(/.*\//, "");
    const linked = (part) => (propertyOf(part, "linked-files") || "").split(" ");
    return parts.find((part) => linked(part).includes(name))?.["bom-ref"];
  };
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
  return wanted;
}

// Everything wrong with BOM, a list of sentences. purlParse is the second
// implementation's reader.
function problemsOf(bom, purlParse) {
  const problems = [];
  const program = bom.metadata.component;
  if (program.name !== "uninstall.exe" || program.version !== version) {
    problems.push(`the program is ${program.name} ${program.version}, want uninstall.exe ${version}`);
  }
  const hashes = (program.hashes || []).filter((hash) => hash.alg === "SHA-256");
  if (hashes.length !== 1 || hashes[0].content !== sha256) {
    problems.push(`the program's SHA-256 is ${JSON.stringify(hashes)}, want ${sha256}`);
  }

  const propertyOf = (component, name) =>
    (component.properties || []).find((p) => p.name === (name.includes(":") ? name : `nuvra:${name}`))?.value;
  const parsed = (component) => (component.purl ? PackageURL.fromString(component.purl) : {});
  const isSource = (component) => parsed(component).qualifiers?.arch === "source";
  const systems = bom.components.filter((c) => c.type === "operating-system");
  const packages = bom.components.filter((c) => propertyOf(c, "debian-package"));
  const sources = bom.components.filter(isSource);
  for (const stray of bom.components.filter((c) => ![...systems, ...packages, ...sources].includes(c))) {
    problems.push(`${stray.name} is neither the system, a Debian package nor a source package`);
  }
  const parts = packages.flatMap((pkg) => pkg.components || []);
  const tools = bom.metadata.tools.components;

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

  // The system: one (Trivy takes no more), the one these packages are of.
  if (systems.length !== 1) {
    problems.push(`${systems.length} operating-system components, want the one the packages are of`);
  }
  const system = systems[0] || {};
  if (systems.length === 1 && (system.name !== osRelease.ID || system.version !== pointRelease)) {
    problems.push(
      `the operating-system component is ${system.name} ${system.version}, want ${osRelease.ID} ${pointRelease}`,
    );
  }
  const nested = everyWith(bom.components, "components").flatMap((c) => c.components || []);
  if (nested.some((c) => c.type === "operating-system")) {
    problems.push("an operating-system component is nested in another");
  }
  const systemEntry = bom.dependencies.find((d) => d.ref === system["bom-ref"]);
  const systemNeeds = [...(systemEntry?.dependsOn || [])].sort();
  const debianRefs = [...packages, ...sources].map((c) => c["bom-ref"]).sort();
  if (systems.length === 1 && JSON.stringify(systemNeeds) !== JSON.stringify(debianRefs)) {
    problems.push(
      `the operating-system component lists ${systemNeeds.join(", ")}, not its packages ${debianRefs.join(", ")}`,
    );
  }

  // Each Debian package: as installed, its own source as upstream= and as
  // Trivy's SrcName, the sources it is built from as its pedigree and as
  // components.
  const sourcePurls = new Set(sources.map((c) => c.purl));
  const named = new Set();
  for (const pkgComponent of packages) {
    const pkg = propertyOf(pkgComponent, "debian-package");
    if (pkg !== pkgComponent.name) {
      problems.push(`${pkgComponent.name} is not named as its Debian package`);
      continue;
    }
    const { installed, source, builtWith } = dpkg(pkg);
    if (pkgComponent.version !== installed) {
      problems.push(`${pkg}: version ${pkgComponent.version}, but ${installed} is installed`);
    }
    const url = parsed(pkgComponent);
    if (url.type !== "deb" || url.name !== pkg || url.version !== installed) {
      problems.push(`${pkg}: the package URL ${pkgComponent.purl} is not ${pkg}'s`);
    }
    const trivy = ["SrcName", "SrcVersion"].map((key) => propertyOf(pkgComponent, `aquasecurity:trivy:${key}`));
    if (trivy[0] !== source.name || trivy[1] !== source.version) {
      const want = `${source.name} ${source.version}`;
      problems.push(`${pkg}: Trivy's SrcName and SrcVersion are ${trivy.join(" ")}, want ${want}`);
    }
    for (const from of [source, ...builtWith]) {
      const name = encodeURIComponent(from.name);
      const want = `pkg:deb/debian/${name}@${specVersion(from.version)}?arch=source&distro=${distro}`;
      named.add(want);
      if (!(pkgComponent.pedigree?.ancestors || []).some((a) => a.purl === want)) {
        problems.push(`${pkg}: its pedigree does not name the source package ${want}`);
      }
      if (!sourcePurls.has(want)) {
        problems.push(`${pkg}: no component for the source package ${want}, which Debian's advisories name`);
      }
    }
    const copyright = copyrightOf(pkg);
    for (const part of pkgComponent.components || []) {
      if (propertyOf(part, "debian-package") !== pkg || part.version !== installed) {
        problems.push(`${part.name} is not of ${pkg} ${installed}`);
      }
      if (!notices.includes(copyright)) {
        problems.push(`${part.name}: the notices do not hold /usr/share/doc/${pkg}/copyright whole`);
      }
    }
  }
  for (const source of sources) {
    if (!named.has(source.purl)) {
      problems.push(`the source package ${source.purl} is no package's source`);
    }
  }
  // A Debian package's own source as upstream=, as Syft writes dpkg's Source
  // field: NAME (VERSION) where the versions differ; the tools too.
  for (const { purl } of [...packages, ...tools]) {
    const url = PackageURL.fromString(purl);
    const { installed, source } = dpkg(url.name);
    let upstream;
    if (source.name !== url.name) {
      upstream = source.version === installed ? source.name : `${source.name}@${source.version}`;
    }
    if (url.qualifiers?.upstream !== upstream) {
      problems.push(`${url.name}: upstream=${url.qualifiers?.upstream}, want ${upstream} (its own source)`);
    }
  }
  for (const withDistro of everyWith(bom, "purl").filter((c) => c.purl.startsWith("pkg:deb/"))) {
    if (PackageURL.fromString(withDistro.purl).qualifiers?.distro !== distro) {
      problems.push(`${withDistro.purl} names another distribution than ${distro}`);
    }
  }

  // One URL for one package: the same type, name, version and architecture
  // written alike wherever it is named.
  const byPackage = new Map();
  for (const { purl } of everyWith(bom, "purl")) {
    const p = PackageURL.fromString(purl);
    const key = JSON.stringify([p.type, p.namespace, p.name, p.version, p.qualifiers?.arch]);
    byPackage.set(key, new Set([...(byPackage.get(key) || []), purl]));
  }
  for (const urls of byPackage.values()) {
    if (urls.size > 1) {
      problems.push(`one package, several package URLs: ${[...urls].join(", ")}`);
    }
  }

  // CPEs: each once, its version that of what carries it; GCC's there.
  const cpes = everyWith(bom, "cpe");
  for (const holder of cpes) {
    if (holder.cpe.split(":")[5] !== holder.version) {
      problems.push(`the CPE ${holder.cpe} is on ${holder.name} ${holder.version}, another version`);
    }
  }
  for (const cpe of new Set(cpes.map((holder) => holder.cpe))) {
    if (cpes.filter((holder) => holder.cpe === cpe).length > 1) {
      problems.push(`the CPE ${cpe} is there more than once`);
    }
  }
  if (!cpes.some((holder) => holder.cpe.startsWith("cpe:2.3:a:gnu:gcc:"))) {
    problems.push("GCC's upstream release has no CPE");
  }
  if (cpes.some((holder) => holder.cpe.includes(":mingw-w64:"))) {
    problems.push("a CPE names mingw-w64, which NVD's dictionary does not");
  }

  // Licences: an SPDX expression of SPDX identifiers, or a list where each
  // LicenseRef has its text; never beside it as evidence.
  for (const licensed of everyWith(bom.components, "licenses")) {
    const choice = licensed.licenses;
    if (choice.length === 1 && choice[0].expression) {
      const ids = choice[0].expression.split(/[\s()]+/).filter((t) => t && !/^(AND|OR|WITH)$/.test(t));
      for (const id of ids.filter((i) => !spdxIds.has(i))) {
        problems.push(`${licensed.name}: ${id} in an expression is not an SPDX identifier, and has no text`);
      }
      continue;
    }
    for (const { license } of choice) {
      const withText = /^LicenseRef-/.test(license?.name) && license.text?.content;
      if (!license || !(spdxIds.has(license.id) || withText)) {
        problems.push(`${licensed.name}: ${JSON.stringify(license)} is not SPDX's, nor a LicenseRef and text`);
      }
    }
  }
  if (everyWith(bom.components, "evidence").some((c) => c.evidence.licenses)) {
    problems.push("LicenseRef texts under evidence.licenses, where tools do not tie them to the licences");
  }
  for (const part of parts) {
    if (!part.licenses?.length) {
      problems.push(`${part.name} declares no licence`);
    }
    if (propertyOf(part, "linkage") !== "static") {
      problems.push(`${part.name} is not marked as linked statically`);
    }
  }

  // NTIA's minimum elements, and an identity of its own for each component.
  // The system has a name and version alone: no purl type names a system,
  // and NVD's CPE for Debian 12 would have Dependency-Track match every
  // record that lists it as a platform.
  if (!bom.metadata.authors?.length || !bom.metadata.supplier?.name || !bom.metadata.timestamp) {
    problems.push("the bill of materials names no authors, supplier or timestamp");
  }
  const identified = [program, ...packages, ...sources, ...tools];
  for (const component of [...identified, ...systems, ...parts]) {
    if (!component.supplier?.name || !component.name || !component.version) {
      problems.push(`${component.name} lacks a supplier, name or version`);
    }
  }
  for (const component of identified) {
    if (!component.purl) {
      problems.push(`${component.name} has no package URL`);
    }
  }
  const refs = [program, ...bom.components, ...parts].map((component) => component["bom-ref"]);
  if (refs.some((r) => !r) || new Set(refs).size !== refs.length) {
    problems.push(`the bom-refs are not each there once: ${refs.join(", ")}`);
  }
  const purls = [program, ...packages, ...sources].map((component) => component.purl);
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
  const toolNames = tools.map((tool) => tool.name);
  for (const name of ["CMake", "Ninja"]) {
    if (!toolNames.includes(name)) {
      problems.push(`the tools are ${toolNames.join(", ")}: no ${name}`);
    }
  }

  // Dependencies: uninstall.exe on every component, and each component on
  // those whose archive members the map shows it took.
  const said = new Map(bom.dependencies.map((d) => [d.ref, [...(d.dependsOn || [])].sort()]));
  const everyPart = parts.map((part) => part["bom-ref"]).sort();
  if (JSON.stringify(said.get(program["bom-ref"])) !== JSON.stringify(everyPart)) {
    problems.push(`uninstall.exe depends on ${said.get(program["bom-ref"])}, not on every component`);
  }
  for (const [part, needed] of mapNeeds(parts, propertyOf)) {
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
  // them.
  for (const { purl } of everyWith(bom, "purl")) {
    let one;
    let other;
    try {
      one = PackageURL.fromString(purl);
      other = purlParse(purl);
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
  return problems;
}

// Each way a scanner would mis-match the bill of materials, made on a copy of
// it: the check must find each. A check that misses one would pass a BOM
// that a scanner reads wrong.
const topNamed = (bom, name) => bom.components.find((c) => c.name === name);
const breakages = [
  // No system: Trivy scans none of the Debian packages.
  ["no operating-system component", /operating-system/, (bom) => {
    bom.components = bom.components.filter((c) => c.type !== "operating-system");
  }],
  // A second system: Trivy stops at two.
  ["a second operating-system component", /2 operating-system components/, (bom) => {
    const system = bom.components.find((c) => c.type === "operating-system");
    bom.components.push({ ...system, "bom-ref": "os:again" });
  }],
  // The system lists none of its packages.
  ["a system that lists no package", /operating-system component lists/, (bom) => {
    bom.dependencies = bom.dependencies.filter((d) => !d.ref.startsWith("os:"));
  }],
  // upstream= from Built-Using: Grype would look gcc-12's version up
  // against gcc-mingw-w64's advisories.
  ["upstream= naming Built-Using's source", /: upstream=gcc-12@12\.2\.0-14\+deb12u1, want /, (bom) => {
    const pkg = topNamed(bom, "gcc-mingw-w64-x86-64-posix");
    pkg.purl = pkg.purl.replace(/upstream=[^&]*/, "upstream=gcc-12%4012.2.0-14%2Bdeb12u1");
  }],
  // The tool entry's URL for the compiler differs from its component's.
  ["two URLs for one package", /several package URLs/, (bom) => {
    const tool = bom.metadata.tools.components.find((t) => t.purl.includes("g%2B%2B-mingw-w64"));
    tool.purl = tool.purl.replace(/&upstream=[^&]*/, "");
  }],
  // No gcc-12 entry: OSV and Dependency-Track find none of GCC's advisories.
  ["no entry for a source package", /no component for the source package pkg:deb\/debian\/gcc-12@/, (bom) => {
    bom.components = bom.components.filter((c) => c.name !== "gcc-12");
  }],
  // Trivy would look the binary package's own name up.
  ["no SrcName for Trivy", /Trivy's SrcName/, (bom) => {
    const pkg = topNamed(bom, "mingw-w64-x86-64-dev");
    pkg.properties = pkg.properties.filter((p) => !p.name.startsWith("aquasecurity:"));
  }],
  // GCC's CPE on Debian's source package instead of the release: NVD's
  // records, which know none of Debian's fixes, matched against it.
  ["GCC's CPE on a Debian package", /CPE cpe:2\.3:a:gnu:gcc:.* is on gcc-12 12\.2\.0-14\+deb12u1,/, (bom) => {
    const [release] = everyWith(bom, "cpe");
    topNamed(bom, "gcc-12").cpe = release.cpe;
    delete release.cpe;
  }],
  // GCC's release named twice with its CPE: every NVD record matched twice.
  ["GCC's CPE twice", /CPE cpe:2\.3:a:gnu:gcc:.* more than once/, (bom) => {
    topNamed(bom, "gcc-mingw-w64").pedigree = { ancestors: [structuredClone(everyWith(bom, "cpe")[0])] };
  }],
  // LicenseRef texts as evidence, beside an expression.
  ["LicenseRef texts as evidence", /LicenseRef-.* has no text/, (bom) => {
    const runtime = everyWith(bom.components, "name").find((c) => c.name === "mingw-w64 runtime");
    runtime.evidence = { licenses: runtime.licenses.filter((l) => l.license?.text) };
    const ids = runtime.licenses.map(({ license }) => license.id || license.name);
    runtime.licenses = [{ expression: ids.join(" AND ") }];
  }],
];

(async () => {
  const { parse } = await import("purl");
  const problems = problemsOf(shipped, parse);

  const specTypes = JSON.parse(
    readFileSync(path.join(__dirname, "node_modules/purl/vendor/purl-spec/purl-types.json"), "utf8"),
  );
  const example = specTypes.types.deb.examples.find((e) => e.includes("%2B"));
  if (!example.includes(`@${specVersion(PackageURL.fromString(example).version)}?`)) {
    problems.push(`the version rule does not give the specification's own ${example}`);
  }
  if (!specTypes.types.deb.examples.some((e) => e.endsWith("?arch=source"))) {
    problems.push("the specification no longer writes a Debian source package as arch=source");
  }

  // Only a sound bill of materials shows whether each breakage is caught.
  for (const [what, said, breakIt] of problems.length === 0 ? breakages : []) {
    const broken = structuredClone(shipped);
    breakIt(broken);
    if (!problemsOf(broken, parse).some((problem) => said.test(problem))) {
      problems.push(`the check passes a bill of materials with ${what}`);
    }
  }

  const errors = await new CDX.Validation.JsonStrictValidator(CDX.Spec.Version.v1dot5).validate(
    JSON.stringify(shipped),
  );
  if (errors) {
    problems.push(`the strict validator rejects it: ${JSON.stringify(errors, null, 2)}`);
  }
  for (const problem of problems) {
    console.error(`sbom-check: ${problem}`);
  }
  process.exitCode = problems.length === 0 ? 0 : 1;
})();
