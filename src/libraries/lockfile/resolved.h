// Every package a project's lockfile resolves to, whatever the package
// manager (a binary bun.lockb is converted by running bun under the
// sandbox), and the split into public-registry packages and skipped ones.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "libraries/lockfile/detect.h"
#include "libraries/lockfile/package.h"

namespace zolva::jslockfile {

const Error& ErrBunConversionOutputExceeded();  // "bun conversion output exceeded 64 MiB"
inline constexpr size_t kConversionOutputLimit = 64u << 20;

struct CommandOutput {
  std::string Stdout, Stderr;
};

class CommandRunner {
 public:
  virtual ~CommandRunner() = default;
  virtual Result<CommandOutput> Output(const Context& ctx, const std::string& dir, const std::string& name,
                                       const std::vector<std::string>& args) = 0;
};

// Looks `name` up on this process's search path, refuses one inside the
// project, and runs it under the sandbox with a pruned search path.
class execCommandRunner : public CommandRunner {
 public:
  Result<CommandOutput> Output(const Context& ctx, const std::string& dir, const std::string& name,
                               const std::vector<std::string>& args) override;
};

Status validateExternalCommandPath(const std::string& dir, const std::string& executable);

Result<std::vector<Package>> ReadAllResolvedPackages(const PackageManager& packageManager,
                                                     const std::string& lockfilePath);
Result<std::vector<Package>> ReadAllResolvedPackagesWithRunner(const Context& ctx, const PackageManager& packageManager,
                                                               const std::string& lockfilePath, CommandRunner* runner);

bool isKnownPublicRegistryURL(std::string_view url);

struct PartitionedPackages {
  std::vector<Package> Public;
  std::vector<SkippedPackage> Skipped;
};
// Verifier calls run up to 16 at a time; `verifier` may be null.
Result<PartitionedPackages> PartitionPublicRegistryPackages(const Context& ctx, const std::vector<Package>& packages,
                                                            RegistryProvenanceVerifier* verifier);

}  // namespace zolva::jslockfile
