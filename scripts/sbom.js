// Writes the release's bill of materials, CycloneDX 1.5 JSON, to standard
// output: uninstall.exe (its version, the SHA-256 of the file shipped, the
// commit it was built from), the Debian packages of the toolchain whose code
// it carries, each with the components it carries of that package (as
// scripts/notices.sh found them in the linker's map) nested in it, what each
// of those depends on (read from the same map), and the tools that built it.
// Each package and tool is named by a package URL of its Debian package, as
// installed here, with the source package that its code comes from, and by
// the upstream project and version it is built from, so that a scanner can
// match it. scripts/release.sh runs it.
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
const distro = `${osRelease.ID}-${osRelease.VERSION_ID}`;
const distroSupplier = { name: osRelease.NAME, url: [osRelease.HOME_URL] };
const ourSupplier = { name: settings.supplier };

// What dpkg knows of an installed package.
function debian(pkg) {
  const fields = ["Version", "Architecture", "source:Package", "source:Version", "Built-Using"];
  const format = fields.map((field) => `\${${field}}`).join("\\t");
  const values = execFileSync("dpkg-query", ["-W", `-f=${format}`, "--", pkg], { encoding: "utf8" });
  const [version, arch, source, sourceVersion, builtUsing] = values.split("\t");
  return { name: pkg, version, arch, source, sourceVersion, builtUsing };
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

// A Debian package's URL, naming as upstream= the source package that its
// code comes from (FROM: the cross compilers are packaged from
// gcc-mingw-w64 but built from gcc-12's source, as Built-Using says), with
// that source's version where the binary's differs.
function debianPurl(pkg, from = { name: pkg.source, version: pkg.sourceVersion }) {
  const upstream = from.version === pkg.version ? from.name : `${from.name}@${from.version}`;
  const qualifiers = { arch: pkg.arch, distro, upstream };
  return purl("deb", "debian", pkg.name, pkg.version, qualifiers);
}

// The upstream project (CPE's vendor:product) that a package is built from,
// and its version: that of the source package that the package was built
// with (the cross compilers are built from GCC's, as Built-Using says), else
// of its own source package, whichever is the project's.
function upstreamProject(pkg, project) {
  const [vendor, product] = project.split(":");
  const sources = [
    ...pkg.builtUsing
      .split(",")
      .map((entry) => entry.trim().match(/^(\S+) \(= (\S+)\)$/))
      .filter(Boolean)
      .map(([, name, version]) => ({ name, version })),
    { name: pkg.source, version: pkg.sourceVersion },
  ];
  // gcc-12 is GCC's source package for GCC 12.
  const from = sources.find(({ name }) => name.replace(/-[0-9.]+$/, "") === product);
  if (!from) {
    throw new Error(`${pkg.name}: no source package of ${project} among ${JSON.stringify(sources)}`);
  }
  return { vendor, product, version: upstreamOf(from.version), from };
}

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

const packages = [...new Set(rows.map((row) => row.pkgName))].sort().map((pkgName) => {
  const pkg = debian(pkgName);
  const parts = rows.filter((row) => row.pkgName === pkgName);
  const upstream = upstreamProject(pkg, parts[0].project);
  const licences = [...new Set(parts.flatMap((row) => row.licence.split(" AND ")))].sort();
  const nested = parts
    .map((row) => {
      const references = [...new Set(row.licence.match(/LicenseRef-[A-Za-z0-9.-]+/g) || [])].sort();
      return {
        "bom-ref": ref(row.name),
        type: "library",
        supplier: distroSupplier,
        name: row.name,
        version: pkg.version,
        licenses: [{ expression: row.licence }],
        ...(references.length > 0
          ? {
              evidence: {
                licenses: references.map((id) => ({
                  license: { name: id, text: { contentType: "text/plain", content: licenceText(pkgName, id) } },
                })),
              },
            }
          : {}),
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
      };
    })
    .sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
  const identity = cpe(upstream);
  return {
    "bom-ref": `deb:${pkg.name}`,
    type: "library",
    supplier: distroSupplier,
    name: pkg.name,
    version: pkg.version,
    purl: debianPurl(pkg, upstream.from),
    ...(identity ? { cpe: identity } : {}),
    licenses: [{ expression: licences.join(" AND ") }],
    pedigree: {
      ancestors: [
        {
          type: "library",
          name: upstream.product,
          version: upstream.version,
          purl: purl("generic", upstream.vendor, upstream.product, upstream.version),
          ...(identity ? { cpe: identity } : {}),
        },
      ],
    },
    description: `The Debian package that uninstall.exe carries code of, linked statically: ${nested
      .map((part) => part.name)
      .join(", ")}`,
    properties: [property("debian-package", pkg.name), property("linkage", "static")],
    components: nested,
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
  components: packages,
  // uninstall.exe carries every component; each of those needs the ones the
  // map shows it took objects from.
  dependencies: [
    {
      ref: program["bom-ref"],
      dependsOn: components.map((c) => c["bom-ref"]).sort(),
    },
    ...components.map((c) => ({ ref: c["bom-ref"], dependsOn: [...needs.get(c.name)].sort().map(ref) })),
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
