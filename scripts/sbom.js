// Writes the release's bill of materials, CycloneDX 1.5 JSON, to standard
// output: uninstall.exe (its version, the SHA-256 of the file shipped, the
// commit it was built from) and each toolchain component it carries, with the
// Debian package and version it came from, as scripts/notices.sh found them
// in the linker's map. scripts/release.sh runs it.
//
//   node scripts/sbom.js COMPONENTS NAME=VALUE...
//
// COMPONENTS is scripts/notices.sh's list. The values, all required:
// exe (the file shipped), unsigned-sha256, version, commit, source-date
// (seconds since 1970), compiler-package, compiler-version, binutils-package,
// binutils-version, distro (such as debian-12).
//
// The same inputs give the same bytes: the one date is the source's, there
// is no random serial number, keys are sorted and lists are in a fixed order.
"use strict";

const { createHash } = require("node:crypto");
const { readFileSync } = require("node:fs");

const [componentsFile, ...pairs] = process.argv.slice(2);
const settings = Object.fromEntries(
  pairs.map((pair) => {
    const at = pair.indexOf("=");
    return [pair.slice(0, at), pair.slice(at + 1)];
  }),
);
const required = [
  "exe",
  "unsigned-sha256",
  "version",
  "commit",
  "source-date",
  "compiler-package",
  "compiler-version",
  "binutils-package",
  "binutils-version",
  "distro",
];
const missing = required.filter((name) => !settings[name]);
if (componentsFile === undefined || missing.length > 0) {
  console.error(`usage: node sbom.js COMPONENTS ${required.map((n) => `${n}=...`).join(" ")}`);
  console.error(missing.length > 0 ? `missing: ${missing.join(", ")}` : "");
  process.exit(64);
}

// A Debian package as a package URL: its version's "+" and ":" are escaped.
function debianPurl(name, version, arch) {
  const qualifiers = arch ? `?arch=${arch}&distro=${settings.distro}` : `?distro=${settings.distro}`;
  return `pkg:deb/debian/${name}@${encodeURIComponent(version)}${qualifiers}`;
}

function property(name, value) {
  return { name: `nuvra:${name}`, value };
}

const components = readFileSync(componentsFile, "utf8")
  .split("\n")
  .filter((line) => line !== "")
  .map((line) => {
    const [name, pkg, version, arch, files] = line.split("\t");
    return {
      "bom-ref": `component:${name}`,
      type: "library",
      name,
      version,
      purl: debianPurl(pkg, version, arch),
      description: `Linked statically into uninstall.exe from the Debian package ${pkg}`,
      externalReferences: [
        {
          type: "license",
          url: "THIRD-PARTY-NOTICES.txt",
          comment: `Its copyright notice and licence text, from /usr/share/doc/${pkg}/copyright`,
        },
      ],
      properties: [property("debian-package", pkg), property("linked-files", files)],
    };
  })
  .sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));

const exeSha256 = createHash("sha256").update(readFileSync(settings.exe)).digest("hex");
const program = {
  "bom-ref": "uninstall.exe",
  type: "application",
  name: "uninstall.exe",
  version: settings.version,
  description: "The Nuvra uninstaller, as shipped in the release",
  hashes: [{ alg: "SHA-256", content: exeSha256 }],
  properties: [
    property("commit", settings.commit),
    // What a rebuild of the commit gives, and the shipped file once a
    // signature is taken off: the same as the file's own when not signed.
    property("unsigned-sha256", settings["unsigned-sha256"]),
  ],
};

const tool = (name, pkg, version) => ({
  type: "application",
  name,
  version,
  purl: debianPurl(pkg, version, ""),
});

const bom = {
  $schema: "http://cyclonedx.org/schema/bom-1.5.schema.json",
  bomFormat: "CycloneDX",
  specVersion: "1.5",
  version: 1,
  metadata: {
    timestamp: new Date(Number(settings["source-date"]) * 1000).toISOString().replace(".000Z", "Z"),
    component: program,
    tools: {
      components: [
        tool("mingw-w64 GCC (C++ compiler)", settings["compiler-package"], settings["compiler-version"]),
        tool("mingw-w64 binutils (linker)", settings["binutils-package"], settings["binutils-version"]),
      ],
    },
  },
  components,
  dependencies: [
    { ref: program["bom-ref"], dependsOn: components.map((c) => c["bom-ref"]) },
    ...components.map((c) => ({ ref: c["bom-ref"], dependsOn: [] })),
  ],
};

// Keys in sorted order at every level; the lists keep the order given above.
function sorted(value) {
  if (Array.isArray(value)) {
    return value.map(sorted);
  }
  if (value !== null && typeof value === "object") {
    return Object.fromEntries(
      Object.keys(value)
        .sort()
        .map((key) => [key, sorted(value[key])]),
    );
  }
  return value;
}

process.stdout.write(`${JSON.stringify(sorted(bom), null, 2)}\n`);
