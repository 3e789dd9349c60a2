// Writes the release's bill of materials, CycloneDX 1.5 JSON, to standard
// output: uninstall.exe (its version, the SHA-256 of the file shipped, the
// commit it was built from); the Debian system it was built on, as an
// operating-system component; the Debian packages of the toolchain whose code
// it carries, each with the components it carries of that package (as
// scripts/notices.sh found them in the linker's map) nested in it; the
// Debian source packages those are built from, which Debian's advisories
// name; what each linked component depends on (read from the same map); and
// the tools that built it. scripts/release.sh runs it.
//
//   node scripts/sbom.js COMPONENTS TOOLS NAME=VALUE...
//
// COMPONENTS is scripts/notices.sh's list. TOOLS has one line for each tool,
// its name and its Debian package separated by a tab. The values, all
// required: exe (the file shipped), map (the linker's map of the unsigned
// build), unsigned-sha256, version, commit, source-date (seconds since 1970),
// source-date-origin (commit, or SOURCE_DATE_EPOCH when a confirmed setting
// overrode the commit's date), supplier (who ships uninstall.exe).
//
// Trivy, Syft and Grype, OSV and Dependency-Track each read a Debian
// package's identity from another place; each fact is written where they
// read it, as the comments below say (docs/packaging.md has the table).
//
// The same inputs give the same bytes: the one date is the source's, the
// serial number is derived from the commit and the file shipped, keys are
// sorted and lists are in a fixed order.
"use strict";

const { createHash } = require("node:crypto");
const { execFileSync } = require("node:child_process");
const { readFileSync } = require("node:fs");

const [componentsFile, toolsFile, ...pairs] = process.argv.slice(2);
const settings = Object.fromEntries(
  pairs.map((pair) => {
    const at = pair.indexOf("=");
    return [pair.slice(0, at), pair.slice(at + 1)];
  }),
);
const required = [
  "exe",
  "map",
  "unsigned-sha256",
  "version",
  "commit",
  "source-date",
  "source-date-origin",
  "supplier",
];
const missing = required.filter((name) => !settings[name]);
if (toolsFile === undefined || missing.length > 0) {
  console.error(`usage: node sbom.js COMPONENTS TOOLS ${required.map((n) => `${n}=...`).join(" ")}`);
  console.error(missing.length > 0 ? `missing: ${missing.join(", ")}` : "");
  process.exit(64);
}

const lines = (file) =>
  readFileSync(file, "utf8")
    .split("\n")
    .filter((line) => line !== "")
    .map((line) => line.split("\t"));

// The distribution the packages are of, and who supplies them.
const osRelease = Object.fromEntries(
  readFileSync("/etc/os-release", "utf8")
    .split("\n")
    .filter((line) => line.includes("="))
    .map((line) => {
      const at = line.indexOf("=");
      return [line.slice(0, at), line.slice(at + 1).replace(/^"(.*)"$/, "$1")];
    }),
);
// As Syft writes it in a package URL (distro=debian-12), which Grype reads
// when it looks for the advisories of that release.
const distro = `${osRelease.ID}-${osRelease.VERSION_ID}`;
const distroSupplier = { name: osRelease.NAME, url: [osRelease.HOME_URL] };
const ourSupplier = { name: settings.supplier };

// The point release, as Debian writes it in /etc/debian_version (12.11) and
// Trivy reads it; a testing or unstable system writes a codename there, and
// then os-release's VERSION_ID is all there is.
function systemVersion() {
  const said = readFileSync("/etc/debian_version", "utf8").trim();
  return /^[0-9]+(\.[0-9]+)*$/.test(said) && said.split(".")[0] === osRelease.VERSION_ID
    ? said
    : osRelease.VERSION_ID;
}
// Trivy scans Debian packages only under one operating-system component,
// named as os-release's ID (and stops at two); Syft and Grype take the
// release from it too. No package URL (no purl type names a system) and no
// CPE: NVD's for Debian 12 would have Dependency-Track match every record
// that lists Debian 12 as a platform.
const system = {
  "bom-ref": `os:${osRelease.ID}`,
  type: "operating-system",
  supplier: distroSupplier,
  name: osRelease.ID,
  version: systemVersion(),
  description:
    `${osRelease.PRETTY_NAME}, the system uninstall.exe was built on; of its packages, ` +
    "those whose code uninstall.exe carries and their source packages",
};

// What dpkg knows of an installed package: its source package, and those
// that Built-Using names, whose code it was built with (the cross compilers
// are packaged from gcc-mingw-w64 but built from gcc-12's source).
function debian(pkg) {
  const fields = ["Version", "Architecture", "source:Package", "source:Version", "Built-Using"];
  const format = fields.map((field) => `\${${field}}`).join("\\t");
  const values = execFileSync("dpkg-query", ["-W", `-f=${format}`, "--", pkg], { encoding: "utf8" });
  const [version, arch, source, sourceVersion, builtUsing] = values.split("\t");
  const builtWith = builtUsing
    .split(",")
    .map((entry) => entry.trim())
    .filter(Boolean)
    .map((entry) => {
      const match = entry.match(/^(\S+) \(= (\S+)\)$/);
      if (!match) {
        throw new Error(`${pkg}: Built-Using names ${JSON.stringify(entry)}, not NAME (= VERSION)`);
      }
      return { name: match[1], version: match[2] };
    });
  return { name: pkg, version, arch, source: { name: source, version: sourceVersion }, builtWith };
}

// A Debian version without its epoch and Debian revision: the upstream one.
const upstreamOf = (version) => version.replace(/^[0-9]+:/, "").replace(/-[^-]*$/, "");

// A package URL as the purl specification writes it: the name and version
// percent-encoded, ":" left as it is, "+" as %2B (a form decoder would read
// a raw one as a space: the specification's own Debian example is
// attr@1:2.4.47-2%2Bb1); qualifiers sorted and form-encoded (a space as %20).
// Never a subpath: a subpath names a path inside the package, and none here
// is one.
function purl(type, namespace, name, version, qualifiers = {}) {
  const params = new URLSearchParams();
  for (const key of Object.keys(qualifiers).sort()) {
    params.set(key, qualifiers[key]);
  }
  const query = params.toString().replace(/\+/g, "%20");
  const encodedVersion = encodeURIComponent(version).replace(/%3A/g, ":");
  const path = [namespace, name].filter(Boolean).map(encodeURIComponent).join("/");
  return `pkg:${type}/${path}@${encodedVersion}${query ? `?${query}` : ""}`;
}

// A Debian binary package's URL, with its own source package as upstream=,
// as Syft writes it from dpkg's Source field: NAME@VERSION where the
// versions differ, NAME where they agree, nothing where the package is its
// own source. The same package has this one URL wherever the bill of
// materials names it, as a component or as a tool.
function debianPurl(pkg) {
  const { source } = pkg;
  const qualifiers = { arch: pkg.arch, distro };
  if (source.name !== pkg.name) {
    qualifiers.upstream = source.version === pkg.version ? source.name : `${source.name}@${source.version}`;
  }
  return purl("deb", "debian", pkg.name, pkg.version, qualifiers);
}

// A Debian source package's URL, as the purl specification's own example
// writes one (pkg:deb/debian/attr@1:2.4.47-2?arch=source). OSV and
// Dependency-Track match a package URL's name and version alone, and
// Debian's advisories name source packages: each source package is a
// component of its own, so that they find its advisories.
const sourcePurl = (source) => purl("deb", "debian", source.name, source.version, { arch: "source", distro });
const sourceRef = (source) => `deb-source:${source.name}@${source.version}`;

// A CPE only for the vendor:product names that NVD's CPE dictionary has: a
// name it lacks matches nothing, or the wrong thing. mingw-w64 has none.
const nvdProducts = new Set(["gnu:gcc"]);
const cpe = ({ vendor, product, version }) =>
  nvdProducts.has(`${vendor}:${product}`)
    ? `cpe:2.3:a:${vendor}:${product}:${version}:*:*:*:*:*:*:*`
    : undefined;

function property(name, value) {
  return { name: `nuvra:${name}`, value };
}

// The text of a licence that SPDX has no identifier for (LicenseRef-NAME),
// from the stanza "License: NAME" of the package's copyright file that holds
// it.
function licenceText(pkgName, id) {
  const name = id.replace(/^LicenseRef-/, "");
  const copyright = readFileSync(`/usr/share/doc/${pkgName}/copyright`, "utf8").split("\n");
  for (let at = 0; at < copyright.length; at += 1) {
    if (copyright[at] !== `License: ${name}`) {
      continue;
    }
    const body = [];
    for (let line = at + 1; line < copyright.length && copyright[line].startsWith(" "); line += 1) {
      body.push(copyright[line] === " ." ? "" : copyright[line].slice(1));
    }
    if (body.length > 0) {
      return body.join("\n");
    }
  }
  throw new Error(`/usr/share/doc/${pkgName}/copyright has no text for ${id}`);
}

// Licences as CycloneDX lets a tool read them: an SPDX expression where
// every identifier is SPDX's; else (CycloneDX takes an expression or a list
// of licences, not both) the list, each licence named by its SPDX
// identifier, or by its LicenseRef with its text beside it. A list is read
// as all of them holding, so only a conjunction can be one.
function licences(pkgName, ids) {
  const expression = ids.join(" AND ");
  if (!ids.some((id) => id.startsWith("LicenseRef-"))) {
    return [{ expression }];
  }
  if (ids.some((id) => /\s/.test(id))) {
    throw new Error(`${pkgName}: ${expression} is not a plain conjunction; no list of licences says it`);
  }
  return ids.map((id) =>
    id.startsWith("LicenseRef-")
      ? { license: { name: id, text: { contentType: "text/plain", content: licenceText(pkgName, id) } } }
      : { license: { id } },
  );
}
const idsOf = (expressions) => [...new Set(expressions.flatMap((e) => e.split(" AND ")))].sort();

// What the linker's map says each archive member was taken for: the file
// that referred to it. Toolchain files are named by their full path, the program's own
// relative to the build folder or by their names alone.
const mapLines = readFileSync(settings.map, "utf8").split("\n");
const fileOf = (name) => name.replace(/\(.*\)$/, "").replace(/.*\//, "");
const pulled = [];
{
  const end = mapLines.findIndex((line) => line.startsWith("Discarded input sections"));
  let member;
  for (const line of mapLines.slice(1, end < 0 ? undefined : end)) {
    const fields = line.trim().split(/\s+/);
    if (line === "" || fields.length === 0) {
      continue;
    }
    if (!/^\s/.test(line)) {
      member = fields[0];
      if (fields.length > 1) {
        pulled.push({ member, by: fields[1] });
        member = undefined;
      }
    } else if (member) {
      pulled.push({ member, by: fields[0] });
      member = undefined;
    }
  }
}

// The components, each named by its own bom-ref, nested in the Debian package
// it came from (two come from mingw-w64-x86-64-dev).
const rows = lines(componentsFile).map(([name, pkgName, , , files, licence, project, folder]) => ({
  name,
  pkgName,
  files: files.split(" "),
  licence,
  project,
  folder,
}));
const ref = (name) => `component:${name}`;
const componentOfFile = (path) => {
  if (!path.startsWith("/")) {
    return undefined;
  }
  return rows.find((row) => row.files.includes(fileOf(path)))?.name;
};

// The Debian source packages that the packages are built from, by bom-ref:
// each package's own and those its Built-Using names; and for the one that
// is an upstream project's (gcc-12 is GCC's source package for GCC 12), that
// project, as notices.sh names it (a CPE's vendor:product).
const sources = new Map();
const packages = [...new Set(rows.map((row) => row.pkgName))].sort().map((pkgName) => {
  const pkg = debian(pkgName);
  const parts = rows.filter((row) => row.pkgName === pkgName);
  const builtFrom = [pkg.source, ...pkg.builtWith];
  for (const source of builtFrom) {
    const seen = [...sources.values()].find((known) => known.name === source.name);
    if (seen && seen.version !== source.version) {
      throw new Error(`${pkgName}: built from ${source.name} ${source.version}, another from ${seen.version}`);
    }
    sources.set(sourceRef(source), { ...source, ...sources.get(sourceRef(source)) });
  }
  for (const project of new Set(parts.map((row) => row.project))) {
    const [vendor, product] = project.split(":");
    const from = builtFrom.find(({ name }) => name.replace(/-[0-9.]+$/, "") === product);
    if (!from) {
      throw new Error(`${pkgName}: no source package of ${project} among ${JSON.stringify(builtFrom)}`);
    }
    sources.get(sourceRef(from)).project = { vendor, product, version: upstreamOf(from.version) };
  }
  const nested = parts
    .map((row) => ({
      "bom-ref": ref(row.name),
      type: "library",
      supplier: distroSupplier,
      name: row.name,
      version: pkg.version,
      licenses: licences(pkgName, idsOf([row.licence])),
      description: `Linked statically into uninstall.exe from the Debian package ${pkg.name}`,
      externalReferences: [
        {
          type: "license",
          url: "THIRD-PARTY-NOTICES.txt",
          comment: `Its copyright notice and licence text, from /usr/share/doc/${pkg.name}/copyright`,
        },
      ],
      properties: [
        property("debian-package", pkg.name),
        property("linkage", "static"),
        property("linked-files", row.files.join(" ")),
        property("source-folder", row.folder),
      ],
    }))
    .sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
  return {
    "bom-ref": `deb:${pkg.name}`,
    type: "library",
    supplier: distroSupplier,
    name: pkg.name,
    version: pkg.version,
    purl: debianPurl(pkg),
    licenses: licences(pkgName, idsOf(parts.map((row) => row.licence))),
    // Built from: the source packages, named by the URLs of their own
    // entries below. No scanner reads a pedigree; it is for the reader.
    pedigree: {
      ancestors: builtFrom.map((source) => ({
        type: "library",
        name: source.name,
        version: source.version,
        purl: sourcePurl(source),
      })),
    },
    description: `The Debian package that uninstall.exe carries code of, linked statically: ${nested
      .map((part) => part.name)
      .join(", ")}`,
    properties: [
      // Where Trivy looks up Debian's advisories for it.
      { name: "aquasecurity:trivy:SrcName", value: pkg.source.name },
      { name: "aquasecurity:trivy:SrcVersion", value: pkg.source.version },
      property("debian-package", pkg.name),
      property("linkage", "static"),
    ],
    components: nested,
  };
});
// Each source package once, with the upstream release that it packages as
// its pedigree, and that release's CPE where NVD names the project: on no
// Debian package, whose version is not the release's and whose fixes NVD
// does not know.
const builtOf = (source) => {
  const names = packages
    .filter((pkg) => pkg.pedigree.ancestors.some((a) => a.name === source.name))
    .map((pkg) => pkg.name);
  return `${names.join(", ")} ${names.length === 1 ? "is" : "are"}`;
};
const sourcePackages = [...sources.entries()]
  .sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0))
  .map(([bomRef, source]) => {
    const { project } = source;
    const identity = project && cpe(project);
    return {
      "bom-ref": bomRef,
      type: "library",
      supplier: distroSupplier,
      name: source.name,
      version: source.version,
      purl: sourcePurl(source),
      description: `The Debian source package that ${builtOf(source)} built from`,
      ...(project
        ? {
            pedigree: {
              ancestors: [
                {
                  type: "library",
                  name: project.product,
                  version: project.version,
                  purl: purl("generic", project.vendor, project.product, project.version),
                  ...(identity ? { cpe: identity } : {}),
                },
              ],
            },
          }
        : {}),
      properties: [property("debian-source-package", source.name)],
    };
  });
const components = packages.flatMap((pkg) => pkg.components);

// What each component depends on: the components whose objects the linker
// took for one of its own.
const needs = new Map(components.map((c) => [c.name, new Set()]));
for (const { member, by } of pulled) {
  const needed = componentOfFile(member);
  const needer = componentOfFile(by);
  if (needed && needer && needed !== needer) {
    needs.get(needer).add(needed);
  }
}

const tools = lines(toolsFile).map(([name, pkgName]) => {
  const pkg = debian(pkgName);
  return {
    type: "application",
    supplier: distroSupplier,
    name,
    version: pkg.version,
    purl: debianPurl(pkg),
  };
});

const exeSha256 = createHash("sha256").update(readFileSync(settings.exe)).digest("hex");
const program = {
  "bom-ref": "uninstall.exe",
  type: "application",
  supplier: ourSupplier,
  name: "uninstall.exe",
  version: settings.version,
  purl: purl("generic", settings.supplier.toLowerCase(), "uninstall.exe", settings.version, {
    commit: settings.commit,
  }),
  description: "The Nuvra uninstaller, as shipped in the release",
  hashes: [{ alg: "SHA-256", content: exeSha256 }],
  properties: [
    property("commit", settings.commit),
    // What a rebuild of the commit gives, and the shipped file once a
    // signature is taken off: the same as the file's own when not signed.
    property("unsigned-sha256", settings["unsigned-sha256"]),
    // The date it was built for (its PE time stamp): the commit's, unless a
    // confirmed SOURCE_DATE_EPOCH said otherwise.
    property("source-date", settings["source-date"]),
    property("source-date-from", settings["source-date-origin"]),
  ],
};

// A name-based UUID (version 5, RFC 4122, in the URL namespace) of the commit
// and the file shipped: one BOM, one serial number, from any clone.
function serialNumber() {
  const namespace = Buffer.from("6ba7b8119dad11d180b400c04fd430c8", "hex");
  const name = `urn:nuvra:release:${settings.commit}:${exeSha256}`;
  const bytes = createHash("sha1").update(namespace).update(name).digest().subarray(0, 16);
  bytes[6] = (bytes[6] & 0x0f) | 0x50;
  bytes[8] = (bytes[8] & 0x3f) | 0x80;
  const hex = bytes.toString("hex");
  const groups = [hex.slice(0, 8), hex.slice(8, 12), hex.slice(12, 16), hex.slice(16, 20), hex.slice(20)];
  return `urn:uuid:${groups.join("-")}`;
}

const bom = {
  $schema: "http://cyclonedx.org/schema/bom-1.5.schema.json",
  bomFormat: "CycloneDX",
  specVersion: "1.5",
  serialNumber: serialNumber(),
  version: 1,
  metadata: {
    timestamp: new Date(Number(settings["source-date"]) * 1000).toISOString().replace(".000Z", "Z"),
    authors: [ourSupplier],
    supplier: ourSupplier,
    component: program,
    tools: { components: tools },
  },
  components: [system, ...packages, ...sourcePackages],
  // uninstall.exe carries every component; each of those needs the ones the
  // map shows it took objects from. The system lists its packages, binary
  // and source, as Trivy's own bills of materials do.
  dependencies: [
    {
      ref: program["bom-ref"],
      dependsOn: components.map((c) => c["bom-ref"]).sort(),
    },
    ...components.map((c) => ({ ref: c["bom-ref"], dependsOn: [...needs.get(c.name)].sort().map(ref) })),
    {
      ref: system["bom-ref"],
      dependsOn: [...packages, ...sourcePackages].map((c) => c["bom-ref"]).sort(),
    },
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
