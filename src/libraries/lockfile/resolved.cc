/*
 * Reads the packages a lockfile resolves to into one sorted list, and splits such a list into
 * public-registry packages and skipped ones. A binary bun lockfile goes through a command runner
 * and the Yarn parser, deno through its own parser, and the rest through the handler picked by
 * DetectFormat. The split settles what it can from each entry's local source and URL, then asks
 * the verifier about the remainder in parallel. An error at any step ends the call without a
 * partial result.
 */
#include "libraries/lockfile/resolved.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <optional>
#include <cstdlib>
#include <mutex>

#include "base/files.h"
#include "base/gopath.h"
#include "base/gotext.h"
#include "base/subprocess.h"
#include "base/taskgroup.h"
#include "libraries/lockfile/deno.h"
#include "libraries/lockfile/helpers.h"
#include "libraries/lockfile/npm.h"
#include "libraries/lockfile/sandbox.h"
#include "libraries/lockfile/yarn_classic.h"

extern char** environ;

namespace zolva::jslockfile {
namespace {

constexpr int kProvenanceWorkers = 16;

// Bun's standard output is parsed as a Yarn v1 lockfile; its standard error is dropped. The
// command runs in the lockfile's own directory.
Result<std::vector<Package>> readBunBinaryPackages(const Context& ctx, const std::string& lockfilePath,
                                                   CommandRunner* runner) {
  auto out = runner->Output(ctx, gopath::Dir(lockfilePath), "bun", {"--no-config", lockfilePath});
  if (!out.ok()) return Wrapf(out.error(), "convert {} with bun", gotext::Quote(lockfilePath));
  YarnHandler yarn;
  Status st = yarn.Parse(out->Stdout);
  if (!st.ok()) return Wrapf(st.error(), "parse bun conversion for {} as Yarn v1", lockfilePath);
  return yarn.Packages();
}

Result<std::vector<Package>> readAllResolvedPackages(const Context& ctx, const PackageManager& pm,
                                                     const std::string& lockfilePath, CommandRunner* runner) {
  std::vector<Package> pkgs;
  // Without a slash the whole path is the base name. For "a/b/bun.lockb" the last slash is at 3,
  // so the name starts at 4.
  const std::string base = lockfilePath.substr(lockfilePath.rfind('/') == std::string::npos ? 0 : lockfilePath.rfind('/') + 1);
  // Both tests matter: a bun lockfile of any other name is read as a file and goes to DetectFormat
  // below.
  if (pm == "bun" && base == "bun.lockb") {
    ZOLVA_ASSIGN_OR_RETURN(pkgs, readBunBinaryPackages(ctx, lockfilePath, runner));
  } else {
    auto data = files::ReadBounded(lockfilePath, files::kMaxDocumentFileBytes, files::Confinement::OfNamed(lockfilePath));
    if (!data.ok()) return Wrapf(data.error(), "read {}", lockfilePath);
    if (pm == "deno") {
      ZOLVA_ASSIGN_OR_RETURN(pkgs, parseDenoPackages(*data));
    } else {
      auto handler = DetectFormat(lockfilePath, *data);
      if (!handler.ok()) return Wrapf(handler.error(), "detect {}", lockfilePath);
      Status st = (*handler)->Parse(*data);
      if (!st.ok()) return Wrapf(st.error(), "parse {}", lockfilePath);
      // DetectFormat hands back a base handler, so only a runtime cast shows whether this format
      // offers the fuller list.
      if (auto* complete = dynamic_cast<const CompletePackagesProvider*>(handler->get()))
        pkgs = complete->completePackages();
      else
        pkgs = (*handler)->Packages();
    }
  }
  // Name breaks ties between entries that share a query name and version, such as aliases.
  // Duplicates stay, and entries equal in all three fields have no fixed order.
  std::sort(pkgs.begin(), pkgs.end(), [](const Package& a, const Package& b) {
    if (a.RegistryQueryName() != b.RegistryQueryName()) return a.RegistryQueryName() < b.RegistryQueryName();
    if (a.Version != b.Version) return a.Version < b.Version;
    return a.Name < b.Name;
  });
  return pkgs;
}

}  // namespace

// The text repeats the size in kConversionOutputLimit (64 << 20 = 67,108,864 bytes), so change
// both together.
const Error& ErrBunConversionOutputExceeded() {
  static const Error e = NewError("bun conversion output exceeded 64 MiB");
  return e;
}

// Checks the path twice, as written and with symlinks resolved. With a boundary of /work/app,
// /work/app/bin/bun fails the first check; /usr/local/bin/bun passes it, but fails the second if
// it links to /work/app/tools/bun.
Status validateExternalCommandPath(const std::string& dir, const std::string& executable) {
  if (executable.empty() || executable[0] != '/')
    return Errorf("executable {} did not resolve to an absolute path", gotext::Quote(executable));
  ZOLVA_ASSIGN_OR_RETURN(auto boundaries, jsexec::CommandBoundaries(dir, {}));
  for (const auto& b : boundaries)
    if (jsexec::pathWithinRoot(executable, b.lexical, jsexec::OS::kPosix))
      return Errorf("refuse to execute project-local package manager {}", executable);
  char buf[PATH_MAX];
  // This also fails when the file does not exist, so a missing executable is an error here.
  if (::realpath(executable.c_str(), buf) == nullptr)
    return Errorf("resolve executable symlinks {}: {}", executable, std::strerror(errno));
  for (const auto& b : boundaries)
    if (jsexec::pathWithinRoot(buf, b.resolved, jsexec::OS::kPosix))
      return Errorf("refuse to execute package manager resolved inside the project at {}", buf);
  return OkStatus();
}

Result<CommandOutput> execCommandRunner::Output(const Context& ctx, const std::string& dir, const std::string& name,
                                                const std::vector<std::string>& args) {
  ZOLVA_ASSIGN_OR_RETURN(const std::string executable, jsexec::FindManager(name, dir));
  Status valid = validateExternalCommandPath(dir, executable);
  if (!valid.ok()) return Wrapf(valid.error(), "resolve {} executable", name);
  std::vector<std::string> env;
  // The environment array ends with a null pointer and may itself be null, hence both tests.
  for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
  auto sanitized = jsexec::SanitizePath(env, dir, {});
  if (!sanitized.ok()) return Wrapf(sanitized.error(), "sanitize executable search path");
  // The validated absolute path is what runs; nothing looks it up again.
  jsexec::Command command{executable, args, dir, std::move(*sanitized), kConversionOutputLimit};
  auto run = jsexec::Run(ctx, command);
  // Must precede the general return, so that callers get this module's own error for the limit.
  if (!run.ok() && Is(run.error(), jsexec::ErrOutputExceeded())) return ErrBunConversionOutputExceeded();
  if (!run.ok()) return run.error();
  return CommandOutput{std::move(run->Stdout), std::move(run->Stderr)};
}

// Uses a background context, so the caller cannot cancel the read or give it a deadline.
Result<std::vector<Package>> ReadAllResolvedPackages(const PackageManager& packageManager,
                                                     const std::string& lockfilePath) {
  execCommandRunner runner;
  return readAllResolvedPackages(Context::Background(), packageManager, lockfilePath, &runner);
}

Result<std::vector<Package>> ReadAllResolvedPackagesWithRunner(const Context& ctx, const PackageManager& packageManager,
                                                               const std::string& lockfilePath, CommandRunner* runner) {
  // Refused up front, even for lockfiles that would not need a runner.
  if (runner == nullptr) return NewError("read resolved packages: command runner is nil");
  return readAllResolvedPackages(ctx, packageManager, lockfilePath, runner);
}

// The slash ending each prefix keeps a longer host name that merely begins the same way from
// matching.
bool isKnownPublicRegistryURL(std::string_view url) {
  return gotext::HasPrefix(url, "https://registry.npmjs.org/") || gotext::HasPrefix(url, "https://registry.yarnpkg.com/") ||
         IsZvrTarballURL(url);
}

Result<PartitionedPackages> PartitionPublicRegistryPackages(const Context& ctx, const std::vector<Package>& packages,
                                                            RegistryProvenanceVerifier* verifier) {
  // kAsk is a placeholder that the verifier's answer replaces.
  enum class Verdict { kPublic, kNonPublic, kUnproven, kBundled, kAsk };
  std::vector<Verdict> verdicts(packages.size());
  std::vector<size_t> ask;
  // The order of tests decides: a local source outweighs a public-looking URL, and only an entry
  // with neither a local source nor a URL is asked about, or left unproven without a verifier.
  for (size_t i = 0; i < packages.size(); ++i) {
    const Package& p = packages[i];
    // A bundled entry comes out of its parent's tarball; a git, file or
    // link entry is never asked about: its name may be private.
    if (p.LocalSource() == kBundledReason) verdicts[i] = Verdict::kBundled;
    else if (!LocalSourceReason(p).empty()) verdicts[i] = Verdict::kNonPublic;
    else if (isKnownPublicRegistryURL(p.Resolved)) verdicts[i] = Verdict::kPublic;
    else if (!p.Resolved.empty()) verdicts[i] = Verdict::kNonPublic;
    else if (verifier != nullptr) verdicts[i] = Verdict::kAsk, ask.push_back(i);
    else verdicts[i] = Verdict::kUnproven;
  }
  TaskGroup group = TaskGroup::CancelOnFirstError(ctx, kProvenanceWorkers);
  for (size_t i : ask) {
    // The index is captured by value because the loop moves on. Each task writes only its own
    // slot, so no lock is needed, but the verifier must allow concurrent calls.
    group.Go([&, i](const Context& g) -> Error {
      auto pub = verifier->IsPublicRegistryPackage(g, packages[i]);
      if (!pub.ok())
        return Wrapf(pub.error(), "verify registry provenance for {}@{}", packages[i].RegistryQueryName(),
                     packages[i].Version);
      // A "no" means unproven, not non-public, so the skip reason differs.
      verdicts[i] = *pub ? Verdict::kPublic : Verdict::kUnproven;
      return {};
    });
  }
  // Wait must come before verdicts is read or goes out of scope, since the tasks hold references
  // to it.
  if (Error failure = group.Wait()) return failure;
  PartitionedPackages out;
  for (size_t i = 0; i < packages.size(); ++i) {
    if (verdicts[i] == Verdict::kPublic) {
      out.Public.push_back(packages[i]);
      continue;
    }
    // Anything not bundled or non-public falls to the last arm. Walking by index keeps the input
    // order within both lists.
    const SkipReason why = verdicts[i] == Verdict::kBundled     ? SkipReason::kBundled
                           : verdicts[i] == Verdict::kNonPublic ? SkipReason::kNonPublicRegistry
                                                                : SkipReason::kProvenanceUnproven;
    out.Skipped.push_back({packages[i], why});
  }
  return out;
}

}  // namespace zolva::jslockfile
