// The records that carry a remediation from discovery to the written
// project. An absent content (a file that did not exist, a value not
// given) is kept apart from a present empty one throughout.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "libraries/lockfile/detect.h"
#include "libraries/lockfile/package.h"

namespace zolva::jsremediate {

// One resolved package with a rebuilt release.
struct Candidate {
  std::string PackageName;   // the lockfile name (the alias for an npm alias)
  std::string RegistryName;  // the installed registry package; empty means PackageName
  std::string CurrentVersion;
  std::string CurrentArtifact;  // "sri:..." or "checksum:..." for entries without a resolved URL
  std::string BaseVersion;
  std::string RemediatedVersion;
  std::string TargetIntegrity;
  std::string TargetTarballURL;
  bool provenanceVerified = false;

  const std::string& registryIdentity() const { return RegistryName.empty() ? PackageName : RegistryName; }
  friend bool operator==(const Candidate&, const Candidate&) = default;
};

struct PlanOptions {
  std::string ManagerVersion;
  std::optional<std::vector<jslockfile::Package>> Resolved;
  std::optional<std::string> Lockfile;
};

// Where override rules go and how the lockfile is synchronised.
enum class ManagerVariant { kNpm, kPnpmLegacy, kPnpm11, kYarnClassic, kYarnBerry, kBun, kDeno };
// "npm", "pnpm-legacy", "pnpm-11", "yarn-classic", "yarn-berry", "bun", "deno".
std::string_view ManagerVariantName(ManagerVariant variant);

struct FileInput {
  std::string Path;
  std::optional<std::string> Content;  // absent: the file did not exist
  friend bool operator==(const FileInput&, const FileInput&) = default;
};

// A package.json the project does not declare (no root, no workspace) and
// that does not parse: a test fixture, say. No manager reads it, so
// planning goes on, keeping its bytes among the inputs.
struct SkippedManifest {
  std::string Path;
  std::string Reason;
  friend bool operator==(const SkippedManifest&, const SkippedManifest&) = default;
};

struct FileChange {
  std::string Path;
  std::optional<std::string> Before;  // absent: the file is created
  std::string After;
  friend bool operator==(const FileChange&, const FileChange&) = default;
};

struct Plan {
  std::string Root;
  std::string sourceRoot;
  std::string yarnRCFilename;
  jslockfile::Detection Detection;
  ManagerVariant Variant = ManagerVariant::kNpm;
  std::string ManagerVersion;
  std::vector<Candidate> Candidates;
  std::vector<jslockfile::Package> ResolvedBefore;
  std::string LockfileBefore;
  std::vector<FileInput> Inputs;    // sorted by Path
  std::vector<FileChange> Changes;  // sorted by Path; never After == Before
  std::vector<SkippedManifest> SkippedManifests;  // sorted by Path
  std::optional<std::map<std::string, std::string>> berryAliases;  // Yarn Berry only
};

// Every field equal (the validation of a stored plan requires it).
bool plansEqual(const Plan& a, const Plan& b);

}  // namespace zolva::jsremediate
