// yaml_shapes SHAPE BYTES: reads one text of about BYTES bytes of a shape
// the YAML reader must take in time linear in it and in memory flat per
// byte, built in memory, and prints the read's seconds, the process's
// peak resident memory in KiB and that peak per input byte. The allocator
// is tuned as the program tunes it. Shapes:
//   plain        "a: b" lines
//   dash         one line of "- " and an "x" (refused at the depth bound)
//   flow         one line "[1,1,...]"
//   flowmap      one line "{a: 1, a: 1, ...}"
//   entries      "- 1" lines
//   digits       one line "[0,1,2,...]" of single digits (as a JSON array of numbers)
//   keys         "  aN: b" lines under one key: a mapping of many tiny entries
//   tinykeys     "N: 1" lines: the densest block mapping of distinct keys
//   nulls        a key and "-" lines: empty entries, each mended
//   documents    "--- 1" lines
//   entries-N    "f: ..." lines with N empty entries of a sequence spread in
//   headers-N    the same with N block scalars whose header stands on its own line
//   unclosed-[   "a: " and one line of unclosed '[' (refused at the depth bound)
//   unclosed-{   the same of '{'
//   anchor-[     the same against an anchor, "checks: &x[[[..."
//   yaml11-[     a line of '[' after a YAML 1.1 comment ended by U+0085, which
//                the search for deep flows reads on (refused by the budget)
//   closed       "- " lines of flow sequences nested 250 deep and closed
//   tags         %TAG lines before one document (refused past 64)
//   reserved     one reserved directive, "%FOO xxx..." (refused past 1 KiB)
//   toml-tables  TOML tables of two parts, "[tN.a]" (through the TOML reader)
//   mix          documents as real files hold them: a workflow, a manifest
//                with block scalars, a chart's values with anchors and flow
//                collections, quoted and plain scalars, comments
//   pnpm         a pnpm lockfile of distinct packages
// yaml_shapes.sh runs them in turn and sets the figures side by side.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "base/allocator.h"
#include "base/toml_bounded.h"
#include "base/parse_budget.h"
#include "base/yaml.h"

namespace {

std::string filled(size_t bytes, int places, const char* unit) {
  const std::string value(60, 'v');
  size_t lines = bytes / (value.size() + 10) + 1;
  std::string text;
  text.reserve(bytes + 64);
  for (size_t i = 0, placed = 0; i < lines; ++i) {
    if (placed < static_cast<size_t>(places) && i * static_cast<size_t>(places) >= placed * lines)
      text += fmt::format(fmt::runtime(unit), placed++);
    else
      text += fmt::format("f{:07}: {}\n", i, value);
  }
  return text;
}

// One document of each kind real files hold, numbered so keys differ.
std::string mixed(size_t i) {
  return fmt::format(R"(# a workflow
name: build-{0}
on:
  push:
    branches: [main, "release/*"]
jobs:
  test:
    runs-on: ubuntu-latest
    steps:
      - uses: actions/checkout@v4
      - name: Run the tests
        run: |
          make -j4 test
          echo "done {0}"
---
apiVersion: apps/v1
kind: Deployment
metadata:
  name: web-{0}
  labels: {{app: web, tier: "front"}}
spec:
  replicas: 3
  template:
    spec:
      containers:
        - name: web
          image: 'nginx:1.25'
          args: ["--port", "8080"]
          env:
            - {{name: MODE, value: production}}
          command: >
            /bin/sh -c
            "exec nginx"
---
defaults: &defaults
  image:
    repository: grafana/loki
    tag: 3.1.{0}
  resources: {{limits: {{cpu: 100m, memory: 128Mi}}}}
gateway:
  <<: *defaults
  enabled: true
  ports: [80, 443]
)",
                     i);
}

std::string pnpmPackage(size_t i) {
  return fmt::format(R"(
  /pkg-{0}@1.{0}.0:
    resolution: {{integrity: sha512-SQ7Kzhh9+D+ZW9MA0zkYv3VXhIDNx+LzM6EJ+/65I3QY+enU6Itte7E5XX7EWrqLW2FN4n06GWzBnPoC3th2aQ==}}
    engines: {{node: '>=0.10.0'}}
    dependencies:
      dep-{0}: 2.0.{0}
      other-{0}: 'file:../other'
    dev: false
)",
                     i);
}

std::string shape(const std::string& name, size_t bytes) {
  std::string text;
  if (name == "plain") {
    while (text.size() < bytes) text += "a: b\n";
  } else if (name == "dash") {
    while (text.size() + 2 < bytes) text += "- ";
    text += "x";
  } else if (name == "flow") {
    text = "[1";
    while (text.size() + 2 < bytes) text += ",1";
    text += "]";
  } else if (name == "digits") {
    text = "[0";
    for (int i = 1; text.size() + 2 < bytes; ++i) text += "," + std::to_string(i % 10);
    text += "]";
  } else if (name == "keys") {
    text = "checks:\n";
    for (size_t i = 0; text.size() < bytes; ++i) text += fmt::format("  a{}: b\n", i);
  } else if (name == "tinykeys") {
    for (size_t i = 0; text.size() < bytes; ++i) text += fmt::format("{}: 1\n", i);
  } else if (name == "nulls") {
    text = "k:\n";
    while (text.size() < bytes) text += "-\n";
  } else if (name == "entries") {
    while (text.size() < bytes) text += "- 1\n";
  } else if (name == "documents") {
    while (text.size() < bytes) text += "--- 1\n";
  } else if (name == "flowmap") {
    text = "{a: 1";
    while (text.size() + 6 < bytes) text += ", a: 1";
    text += "}";
  } else if (name == "unclosed-[" || name == "unclosed-{") {
    text = "a: " + std::string(bytes > 3 ? bytes - 3 : 0, name.back());
  } else if (name == "anchor-[") {
    text = "checks: &x" + std::string(bytes > 10 ? bytes - 10 : 0, '[');
  } else if (name == "yaml11-[") {
    text = "%YAML 1.1\n--- # c\xC2\x85";
    text.append(bytes > text.size() ? bytes - text.size() : 0, '[');
  } else if (name == "closed") {
    while (text.size() < bytes) text += "- " + std::string(250, '[') + std::string(250, ']') + "\n";
  } else if (name == "tags") {
    for (size_t i = 0; text.size() < bytes; ++i) text += fmt::format("%TAG !t{}! tag:example.com,2000:{}\n", i, i);
    text += "---\na: b\n";
  } else if (name == "reserved") {
    text = "%FOO " + std::string(bytes > 5 ? bytes - 5 : 0, 'x') + "\n---\na: b\n";
  } else if (name == "toml-tables") {
    for (size_t i = 0; text.size() < bytes; ++i) text += fmt::format("[t{}.a]\n", i);
  } else if (name == "mix") {
    for (size_t i = 0; text.size() < bytes; ++i) text += (i ? "---\n" : "") + mixed(i);
  } else if (name == "pnpm") {
    text = "lockfileVersion: '6.0'\n\npackages:\n";
    for (size_t i = 0; text.size() < bytes; ++i) text += pnpmPackage(i);
  } else if (name.rfind("entries-", 0) == 0) {
    text = filled(bytes, std::atoi(name.c_str() + 8), "k{:07}:\n-\n- xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\n");
  } else if (name.rfind("headers-", 0) == 0) {
    text = filled(bytes, std::atoi(name.c_str() + 8), "k{:07}:\n  !!str |\n  xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\n");
  }
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: yaml_shapes SHAPE BYTES\n");
    return 2;
  }
  zolva::TuneAllocator();
  std::string text = shape(argv[1], std::strtoull(argv[2], nullptr, 10));
  if (text.empty()) {
    std::fprintf(stderr, "yaml_shapes: unknown shape %s\n", argv[1]);
    return 2;
  }
  auto start = std::chrono::steady_clock::now();
  zolva::Error err;
  // What the read's budget counts at its height, beside the resident peak.
  zolva::ParseBudget counted(zolva::ParseBudget::Limit{SIZE_MAX / 4});
  if (std::string_view(argv[1]).starts_with("toml-")) {
    zolva::Result<toml::table> doc = zolva::boundedtoml::Parse(text);
    if (!doc.ok()) err = doc.error();
  } else {
    err = zolva::yaml::ReadDocuments(text).Err;
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("%s %zu bytes: %.3f s, peak %ld KiB, %.1f B per byte, budget's %.1f B per byte, %s\n", argv[1],
              text.size(), seconds, usage.ru_maxrss,
              static_cast<double>(usage.ru_maxrss) * 1024 / static_cast<double>(text.size()),
              static_cast<double>(counted.Peak()) / static_cast<double>(text.size()),
              err ? err.Message().c_str() : "read");
  return 0;
}
