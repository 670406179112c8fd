#!/usr/bin/env python3
"""Writes a package-lock.json (lockfileVersion 3) with N package entries laid
out as npm writes them, for benchmarks: gen-package-lock.py N OUT.

About 1.25 KB per entry, so 20,000 entries give about 25 MB. Every fifth
package is also installed nested under another at a second path."""
import base64
import hashlib
import json
import sys


def entry(i):
    name = f"@scope{i % 97}/pkg-{i}" if i % 3 == 0 else f"package-number-{i}"
    version = f"{1 + i % 9}.{i % 23}.{i % 41}"
    base = name.rsplit("/", 1)[-1]
    digest = hashlib.sha512(name.encode() + version.encode()).digest()
    e = {
        "version": version,
        "resolved": f"https://registry.npmjs.org/{name}/-/{base}-{version}.tgz",
        "integrity": "sha512-" + base64.b64encode(digest).decode(),
        "license": "MIT",
        "dependencies": {f"dependency-{(i * 7 + k) % 5000}": f"^{k}.{i % 10}.0" for k in range(12)},
        "peerDependencies": {"peer-framework": ">=16.0.0 || ^15.6.0"},
        "peerDependenciesMeta": {"peer-framework": {"optional": True}},
        "engines": {"node": ">=14.17.0"},
        "funding": {"type": "github", "url": f"https://github.com/sponsors/maintainer-{i % 300}"},
        "bin": {base: "bin/cli.js"},
    }
    if i % 11 == 0:
        e["dev"] = True
    return name, e


def main():
    n, out = int(sys.argv[1]), sys.argv[2]
    packages = {"": {"name": "benchmark-app", "version": "1.0.0", "license": "MIT",
                     "dependencies": {f"package-number-{i}": "*" for i in range(1, 50)}}}
    count = 0
    i = 0
    while count < n:
        name, e = entry(i)
        packages[f"node_modules/{name}"] = e
        count += 1
        if i % 5 == 4 and count < n:
            parent, _ = entry(i - 1)
            packages[f"node_modules/{parent}/node_modules/{name}"] = dict(e)
            count += 1
        i += 1
    doc = {"name": "benchmark-app", "version": "1.0.0", "lockfileVersion": 3, "requires": True,
           "packages": packages}
    with open(out, "w", encoding="utf-8") as f:
        f.write(json.dumps(doc, indent=2) + "\n")


if __name__ == "__main__":
    main()
