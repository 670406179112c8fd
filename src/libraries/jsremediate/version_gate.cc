#include "libraries/jsremediate/version_gate.h"

#include "base/gotext.h"
#include "base/semver.h"
#include "libraries/jsremediate/errors.h"
#include "libraries/jsremediate/manager_probe.h"

namespace zolva::jsremediate {

namespace {

struct minimumRelease {
  std::string_view variant, name, requirement, minimum;
  int64_t onlyMajor;  // the Yarn rules test the major number alone: -1 none, 0 "2 or above", 1 "exactly 1"
};

constexpr minimumRelease kMinimums[] = {
    {"bun", "Bun", ">=1.1.38", "1.1.38", -1},
    {"npm", "npm", ">=11.18.0", "11.18.0", -1},
    {"deno", "Deno", ">=2.7.0", "2.7.0", -1},
    {"pnpm-legacy", "pnpm", ">=6.35.1", "6.35.1", -1},
    {"pnpm-11", "pnpm", ">=6.35.1", "6.35.1", -1},
    {"yarn-berry", "Yarn Berry", ">=2.0.0", "", 0},
    {"yarn-classic", "Yarn Classic", "1.x", "", 1},
};

}  // namespace

Error commandFailure(const std::string& lockfile, const Error& err, const Command& command, std::string_view output) {
  return Wrapf(WithChildWords(err, output), "synchronize {} with {}", lockfile, command.Name);
}

Status validateManagerCapability(std::string_view variant, std::string_view version) {
  Result<semver::Version> parsed = semver::ParseStrict(version);
  if (!parsed.ok()) return Wrap(parsed.error(), "validate package manager capability");
  for (const minimumRelease& m : kMinimums) {
    if (m.variant != variant) continue;
    bool meets = m.onlyMajor == 0   ? parsed->major >= 2
                 : m.onlyMajor == 1 ? parsed->major == 1
                                    : semver::Compare(*parsed, *semver::ParseStrict(m.minimum)) >= 0;
    if (!meets)
      return notRepresentable("{} {} does not meet the lockfile remediation requirement {}", m.name, version,
                              m.requirement);
  }
  return OkStatus();
}

Status verifyManagerVersion(const Context& ctx, Runner* runner, const Plan& staged) {
  const std::string& manager = staged.Detection.PackageManager;
  if (gotext::TrimSpace(staged.ManagerVersion).empty())
    return WrapText(errManagerVersionRequired(),
                    errManagerVersionRequired().Message() + " before " + manager + " lockfile synchronization");
  Result<std::string> planned = normalizedManagerVersion(staged.ManagerVersion, manager);
  if (!planned.ok()) return Wrapf(planned.error(), "verify planned {} version", manager);
  ZOLVA_RETURN_IF_ERROR(validateManagerCapability(ManagerVariantName(staged.Variant), *planned));
  Command command = managerCommand(manager, {"--version"}, {}, staged);
  std::string output;
  if (Error err = runner->Run(ctx, staged.Root, command, &output))
    return commandFailure(staged.Detection.LockfilePath, err, command, output);
  const std::string line = firstOutputLine(output);
  Result<std::string> active = normalizedManagerVersion(line, manager);
  if (!active.ok()) return Errorf("verify active {} version: unrecognized output {}", manager, gotext::Quote(line));
  if (*active != *planned)
    return sentinelf(errPlanStale(), "planned {}@{} but the isolated sync resolved {}@{}", manager, *planned, manager,
                     *active);
  return OkStatus();
}

}  // namespace zolva::jsremediate
