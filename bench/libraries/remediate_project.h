// The generated project of the remediation benchmarks: kPackages direct
// dependencies at caret ranges, each resolved at 1.0.0 from the public
// registry, of which the first kCandidates have a 1.0.0-zvr.1 rebuild.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "base/base64.h"
#include "base/sha256.h"

namespace zolva::bench::remediate {

constexpr int kPackages = 5000;
constexpr int kCandidates = 1000;

inline std::string sri(const std::string& seed) {
  return "sha512-" + zolva::base64::Encode(zolva::Sha256(seed) + zolva::Sha256(seed + "+"));
}
inline std::string name(int i) { return "pkg-" + std::to_string(i); }

// The lockfile with the first `rebuilt` packages at their rebuild from
// `route` (the registry's JavaScript route).
inline std::string lockfile(int rebuilt = 0, const std::string& route = "") {
  std::string lock = R"({"name":"app","version":"1.0.0","lockfileVersion":3,"requires":true,"packages":{"":{"name":"app","version":"1.0.0","dependencies":{)";
  for (int i = 0; i < kPackages; ++i) lock += std::string(i ? "," : "") + "\"" + name(i) + "\":\"^1.0.0\"";
  lock += "}}";
  for (int i = 0; i < kPackages; ++i) {
    if (i < rebuilt)
      lock += ",\"node_modules/" + name(i) + "\":{\"version\":\"1.0.0-zvr.1\",\"resolved\":\"" + route + "/" + name(i) +
              "/-/" + name(i) + "-1.0.0-zvr.1.tgz\",\"integrity\":\"" + sri(name(i) + "-zvr") + "\"}";
    else
      lock += ",\"node_modules/" + name(i) + "\":{\"version\":\"1.0.0\",\"resolved\":\"https://registry.npmjs.org/" +
              name(i) + "/-/" + name(i) + "-1.0.0.tgz\",\"integrity\":\"" + sri(name(i)) + "\"}";
  }
  return lock + "}}";
}

inline void writeProject(const std::filesystem::path& dir) {
  std::string deps;
  for (int i = 0; i < kPackages; ++i) deps += std::string(i ? ",\n" : "\n") + "    \"" + name(i) + "\": \"^1.0.0\"";
  std::ofstream(dir / "package-lock.json") << lockfile();
  std::ofstream(dir / "package.json") << "{\n  \"name\": \"app\",\n  \"version\": \"1.0.0\",\n  \"dependencies\": {" << deps
                                      << "\n  }\n}\n";
}

}  // namespace zolva::bench::remediate
