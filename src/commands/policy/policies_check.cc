// zolva policy check: evaluates one image of the platform's registry against
// the policies active for its repository now. The exit status says whether
// any policy denied it or failed, whatever the binding's mode, so a CI job
// can gate on it.
#include <memory>
#include <string>

#include "base/gotext.h"
#include "commands/policy/policy.h"
#include "commands/reserved/reserved.h"
#include "frame/argrules.h"
#include "cmdkit/group_picker.h"
#include "cmdkit/repo_picker.h"
#include "base/sanitize.h"
#include "frame/table.h"
#include "frame/zolverr.h"
#include "oci/reference.h"
#include "platform/facade/facade.h"
#include "policy/records.h"

namespace zolva::commands::policy {

namespace {

// Splits an image reference into group path, repository name and tag or digest, resolves each part
// on the platform, and has the engine evaluate the resulting digest. Control runs from the
// command's run closure to checkCommand, then resolveDigest, CheckImage and printCheckResults. A
// reference that cannot be split is refused before any request, with the parse error attached as
// the cause when there is one. Results are printed before the exit status is decided, so a failed
// check still shows its table or JSON.
Error invalidReference(std::string_view argument, Error cause = Error()) {
  return zolverr::New(std::move(cause), zolverr::kCodeInvalidArgument,
                      "invalid image reference " + gotext::Quote(argument));
}

}  // namespace

Result<std::string> policyGateImpl::resolveDigest(const Context& ctx, const std::string& repoID,
                                                  const oci::Reference& ref) {
  // A digest already identifies the image, so no request is made. Only a tag has to be looked up.
  if (ref.IsDigest()) return ref.Digest();
  platform::facade::TagListOptions opts;
  // Limits the search to this repository. Without it, a common tag such as `latest` could match in
  // another one.
  opts.UIDP = platform::facade::UIDPFilter{.ChildrenOf = repoID};
  opts.Name = ref.Tag();
  Result<std::vector<platform::facade::Tag>> tags = in().Clients->ListTags(ctx, &opts);
  if (!tags.ok()) return zolverr::Proto(tags.error());
  // A successful call with no tags means the name does not exist. It has to be caught here, as
  // front() on an empty vector is undefined.
  if (tags->empty())
    return zolverr::New(Error(), zolverr::kCodeNotFound, "tag " + gotext::Quote(ref.Tag()) + " not found");
  return tags->front().Digest;
}

Status policyGateImpl::CheckImage(const Context& ctx, const std::string& repoID, const std::string& digest) {
  Result<engine::CheckReport> report = engine::checkImage(ctx, in().Clients->V1(), repoID, digest);
  if (!report.ok()) return zolverr::Proto(report.error());
  // Printing comes first, and a failure to print is returned in place of the exit status.
  ZOLVA_RETURN_IF_ERROR(printCheckResults(*report));
  // Depends on the report alone, not on the output format or on a binding's mode, so a denial
  // under DRY_RUN also ends with status 1.
  if (report->failed) return zolverr::Exit(1);
  return OkStatus();
}

Status policyGateImpl::printCheckResults(const engine::CheckReport& report) {
  // Placed ahead of the empty case, so JSON output stays JSON even when no policy applied.
  if (in().OutputFormat == "json") return in().PrintProtoJSON(*report.message);
  if (report.rows.empty()) {
    in().Println("No policies applied to the referenced image.");
    return OkStatus();
  }
  // Append takes cells by position, so this order and the order of the values in the loop must
  // change together.
  const std::vector<std::string> headers{"POLICY", "MODE", "PARAMETERS", "RESULT"};
  auto t = table::CreateStandardTable(headers, in().Out);
  for (const engine::CheckRow& r : report.rows)
    t->Append({style::SanitizeStripNewlines(r.policyName), r.mode, style::SanitizeStripNewlines(r.parameters), r.result});
  t->Render();
  return OkStatus();
}

Status policyGateImpl::checkCommand(const Context& ctx, const std::string& argument) {
  Result<oci::Reference> ref = oci::ParseReference(argument);
  if (!ref.ok()) return invalidReference(argument, ref.error());
  const std::string& path = ref->Context().path;
  // The last slash separates group from repository, which allows nested groups. For the path
  // `my-org/python` it is at 6, giving group `my-org` and repository `python`; `a/b/c` gives `a/b`
  // and `c`.
  size_t slash = path.rfind('/');
  // Refuses a path with no slash, one whose group part would be empty, and one whose last element
  // is a single dot. The group passed on below is therefore never empty, so there is a name to
  // validate.
  if (slash == std::string::npos || slash == 0 || path.substr(slash + 1) == ".") return invalidReference(argument);
  ZOLVA_ASSIGN_OR_RETURN(platform::facade::Group group, pickGroup(ctx, path.substr(0, slash)));
  // Not recursive: the repository must sit directly in the group taken from the path.
  ZOLVA_ASSIGN_OR_RETURN(platform::facade::Repo repo,
                         in().Repo().Validate(ctx, group.ID, path.substr(slash + 1), /*recursive=*/false));
  ZOLVA_ASSIGN_OR_RETURN(std::string digest, resolveDigest(ctx, repo.ID, *ref));
  return CheckImage(ctx, repo.ID, digest);
}

std::unique_ptr<cli::Command> policyGateCheckCmd(const std::shared_ptr<policyGateImpl>& impl, bool preset) {
  auto cmd = std::make_unique<cli::Command>(reserved::Check.Use({"IMAGE_REF"}),
                                            "Check an image against active policies.");
  cmd->long_help =
      "Evaluate an image against any active policies and print the\n"
      "result for each.\n\n"
      "Exit status is non-zero if any policy returned DENIED or ERROR, regardless\n"
      "of the policy's mode, so this command is suitable for use in CI.";
  cmd->example = R"(  # Check an image by tag
  zolva policy check zvr.zolvane.dev/my-org/python:latest

  # Check an image by digest
  zolva policy check zvr.zolvane.dev/my-org/python@sha256:0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef)";
  cmd->args = argrules::ExactArgs(1);
  cmd->pre_run = [impl, preset](cli::Command& c, const cli::Args&) -> Status {
    // With preset true the caller has already supplied the Interactive, and PreRun would replace
    // it. The hook then only sets the output formats, so in() must be usable by that time.
    if (!preset) return impl->PreRun(c);
    impl->in().setFormats({"table", "json"});
    impl->in().normalizeOutputFormat();
    return OkStatus();
  };
  cmd->run = [impl](cli::Command& c, const cli::Args& args) -> Status {
    return impl->checkCommand(c.GetContext(), args[0]);
  };
  return cmd;
}

}  // namespace zolva::commands::policy
