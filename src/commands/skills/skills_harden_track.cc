// Tracking a harden job for `skills harden` and `skills status`: the record
// set-up, the job ID line, the wait with progress lines, the outcome and
// its printing, and the download of the published result.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <tuple>

#include <fmt/format.h>

#include "base/gopath.h"
#include "base/gotext.h"
#include "base/rpc_status.h"
#include "commands/skills/skills_harden.h"
#include "commands/skills/skills_helpers.h"
#include "commands/skills/skills_pull.h"
#include "cmdkit/api_credentials.h"
#include "cmdkit/group_picker.h"
#include "frame/sanitize.h"
#include "frame/zolverr.h"
#include "google/longrunning/operations.pb.h"
#include "oci/reference.h"
#include "platform/bundles/bundles.h"
#include "platform/facade/facade.h"
#include "platform/factory/factory.h"
#include "skills/ref.h"

namespace zolva::commands::skills {

namespace {

namespace fs = std::filesystem;
using style::Sanitize;
using style::SanitizeStripNewlines;

// The enumeration value's name less `prefix`, in lower case; an undefined
// number as its digits.
std::string enumText(const std::string& name, int value, std::string_view prefix) {
  if (name.empty()) return std::to_string(value);
  std::string text = name.rfind(prefix, 0) == 0 ? name.substr(prefix.size()) : name;
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

std::string jobIDOf(const std::string& operationName) { return operationName.substr(operationName.rfind('/') + 1); }

bool rejectedRewrite(const hardenpb::HardenOperationResponse& r) { return r.has_hardened() && !r.hardened(); }

// One local path element: the download cannot land outside ./hardened.
bool safeSkillDirName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

}  // namespace

std::chrono::milliseconds& hardenPollInterval() {
  static std::chrono::milliseconds interval{5000};
  return interval;
}

bool isHex64(std::string_view text) {
  return text.size() == 64 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

Status checkOperationName(const Operation& op, const std::string& expected) {
  if (op.name() == expected) return OkStatus();
  return Errorf("harden API returned operation {}; expected {}", gotext::Quote(op.name()), gotext::Quote(expected));
}

Status validateHardenTimeout(bool wait, Duration timeout) {
  if (timeout < Duration::zero()) return NewError("--timeout must not be negative");
  if (timeout > Duration::zero() && !wait) return NewError("--timeout requires --wait");
  return OkStatus();
}

HardenDeadline::HardenDeadline(const Context& parent, Duration timeout) : ctx_(parent) {
  if (timeout > Duration::zero()) std::tie(ctx_, release_) = WithTimeout(parent, timeout);
}

Status skillsHardenImpl::init(cli::Command& cmd) {
  if (gotext::TrimSpace(groupArg).empty()) return zolverr::InvalidArgument("--group is required", cmd.UseLine());
  const Context& ctx = cmd.GetContext();
  in = std::make_unique<Interactive>(NewImpl(ctx, cmd.InOrStdin(), cmd.OutOrStdout(), cmd.ErrOrStderr()));
  in->setFormats({"id", "json"});
  in->InitClientsOrDie(ctx, cmd.InOrStdin(), cmd.OutOrStdout(), cmd.ErrOrStderr(),
                       {withRefreshableAPICredentials(ctx)});
  apiAudience = in->Audience;
  in->normalizeOutputFormat();
  in->Group().SetShowOrgsOnly(true);
  harden = std::make_unique<platform::skillsharden::SkillsHardenClient>(in->Clients->V1().Connection());
  registry = ::zolva::uploads::Host();
  skillsRegistry = ::zolva::skills::Host();
  return OkStatus();
}

Result<std::string> skillsHardenImpl::resolveGroup(const Context& ctx) {
  ZOLVA_ASSIGN_OR_RETURN(platform::facade::Group group, in->Group().Validate(ctx, groupArg));
  return group.ID;
}

void skillsHardenImpl::printJobID(const std::string& id) const {
  if (in->OutputFormat == "json") {
    in->Infof("Job ID: {}\n", id);
    return;
  }
  in->Println(id);
}

hardenpb::HardenOperationMetadata hardenMetadata(const Operation& op) {
  hardenpb::HardenOperationMetadata md;
  if (op.has_metadata() && !op.metadata().UnpackTo(&md)) md.Clear();
  return md;
}

std::string hardenStageName(int stage) {
  return enumText(hardenpb::HardenStage_Name(stage), stage, "HARDEN_STAGE_");
}

std::string hardenProgress(const hardenpb::HardenOperationMetadata& md) {
  std::string text = enumText(hardenpb::HardenPhase_Name(md.phase()), md.phase(), "HARDEN_PHASE_");
  if (md.stage() != hardenpb::HARDEN_STAGE_UNSPECIFIED) text += " (" + hardenStageName(md.stage()) + ")";
  return text;
}

std::string hardenFinding(const hardenpb::HardenFailure& failure) {
  std::vector<std::string> parts;
  if (std::string s = SanitizeStripNewlines(failure.scanner()); !s.empty()) parts.push_back("scanner: " + s);
  if (std::string r = SanitizeStripNewlines(failure.rule_id()); !r.empty()) parts.push_back("rule: " + r);
  if (parts.empty()) return "";
  return " (" + gotext::Join(parts, ", ") + ")";
}

Error hardenFailure(const Operation& op) {
  std::string message = Sanitize(op.error().message());
  hardenpb::HardenOperationMetadata md = hardenMetadata(op);
  if (md.stage() != hardenpb::HARDEN_STAGE_UNSPECIFIED) {
    return Errorf("hardening failed during {}: {}{}", hardenStageName(md.stage()), message,
                  hardenFinding(md.failure()));
  }
  return Errorf("hardening failed ({}): {}", RpcCodeName(op.error().code()), message);
}

Result<hardenpb::HardenOperationResponse> hardenResult(const Operation& op) {
  if (op.has_error()) {
    for (const auto& detail : op.error().details()) {
      hardenpb::HardenOperationResponse r;
      if (detail.Is<hardenpb::HardenOperationResponse>() && detail.UnpackTo(&r) && rejectedRewrite(r)) return r;
    }
    return hardenFailure(op);
  }
  if (!op.has_response()) return NewError("reading harden result: the operation carries no response");
  hardenpb::HardenOperationResponse r;
  if (!op.response().UnpackTo(&r)) {
    return Errorf("reading harden result: cannot decode {} as {}", op.response().type_url(),
                  hardenpb::HardenOperationResponse::descriptor()->full_name());
  }
  return r;
}

Result<Operation> skillsHardenImpl::wait(const Context& ctx, const std::string& group, Operation op) {
  const std::string name = op.name();
  std::pair<int, int> shown{0, 0};
  while (true) {
    if (op.done()) return op;
    hardenpb::HardenOperationMetadata md;
    if (op.has_metadata() && op.metadata().UnpackTo(&md)) {
      std::pair<int, int> now{md.phase(), md.stage()};
      if (now != shown) {
        in->Infof("Hardening: {}\n", hardenProgress(md));
        shown = now;
      }
    }
    if (ctx.WaitFor(hardenPollInterval())) {
      Error cause = ctx.Err();
      const char* phrase = Is(cause, DeadlineExceeded()) ? "timed out waiting" : "stopped waiting";
      return WrapText(cause, fmt::format("{} for {} (the server-side job may still be running; resume with zolva "
                                         "skills status --group {} --id {} --wait): {}",
                                         phrase, name, group, jobIDOf(name), cause.Message()));
    }
    hardenpb::GetHardenOperationRequest req;
    req.set_group(group);
    req.set_name(name);
    Result<Operation> next = harden->GetHardenOperation(ctx, req);
    if (!next.ok()) return Wrapf(next.error(), "checking harden job {}", name);
    ZOLVA_RETURN_IF_ERROR(checkOperationName(*next, name));
    op = std::move(*next);
  }
}

Status skillsHardenImpl::printResult(const Operation& op) const {
  const bool json = in->OutputFormat == "json";
  if (json) ZOLVA_RETURN_IF_ERROR(in->PrintProtoJSON(op));
  if (op.done()) {
    ZOLVA_ASSIGN_OR_RETURN(hardenpb::HardenOperationResponse result, hardenResult(op));
    if (result.hardened_ref().empty()) return NewError("hardening completed without a hardened reference");
    if (json) return OkStatus();
    std::string ref = SanitizeStripNewlines(result.hardened_ref());
    bool rejected = rejectedRewrite(result);
    in->Info(rejected ? "Hardening: completed, not hardened\n" : "Hardening: completed\n");
    if (in->OutputFormat == "id") {
      in->Info((rejected ? "Published unmodified: " : "Hardened: ") + ref + "\n");
    } else {
      in->Println(ref);
    }
    return OkStatus();
  }
  if (json) return OkStatus();
  hardenpb::HardenOperationMetadata md;
  if (op.has_metadata() && !op.metadata().UnpackTo(&md)) {
    return Errorf("reading harden status: cannot decode {} as {}", op.metadata().type_url(),
                  hardenpb::HardenOperationMetadata::descriptor()->full_name());
  }
  in->Infof("Hardening: {}\n", hardenProgress(md));
  return OkStatus();
}

Status skillsHardenImpl::finish(const Context& ctx, const std::string& group, const Operation& op, bool download) {
  ZOLVA_RETURN_IF_ERROR(printResult(op));
  if (!op.done()) return OkStatus();
  ZOLVA_ASSIGN_OR_RETURN(hardenpb::HardenOperationResponse result, hardenResult(op));
  if (download) ZOLVA_RETURN_IF_ERROR(this->download(ctx, group, result));
  if (!rejectedRewrite(result)) return OkStatus();
  return Errorf(
      "skill was not hardened: the post-hardening scan rejected the rewrite{}, so {} is the submitted skill, "
      "published unmodified with a HARDENING.md report of the findings",
      hardenFinding(hardenMetadata(op).failure()), SanitizeStripNewlines(result.hardened_ref()));
}

Status skillsHardenImpl::download(const Context& ctx, const std::string& group,
                                  const hardenpb::HardenOperationResponse& result) {
  oci::ParseOptions po;
  po.insecure = skillsInsecure();
  Result<oci::Reference> ref = oci::NewDigest(result.hardened_ref(), po);
  if (!ref.ok()) return Wrap(ref.error(), "invalid hardened reference");
  const std::string& path = ref->Context().path;
  // Only the organization's own path on the skills host: the answer names
  // what gets fetched and where it lands.
  if (ref->RegistryStr() != skillsRegistry || path.rfind(group + "/", 0) != 0 || gopath::Clean(path) != path) {
    return Errorf("hardened reference {} is outside the target organization's skills registry",
                  gotext::Quote(result.hardened_ref()));
  }
  std::string name = path.substr(path.rfind('/') + 1);
  if (!safeSkillDirName(name)) return Errorf("invalid hardened skill name {}", gotext::Quote(name));
  Result<FetchedSkill> fetched = fetchSkillImageWithOptions(ctx, *in, *ref);
  if (!fetched.ok()) {
    return Wrapf(fetched.error(), "downloading hardened skill (retry with skills pull {})", result.hardened_ref());
  }
  bool rejected = rejectedRewrite(result);
  std::string destination = (rejected ? "unhardened/" : "hardened/") + name;
  Result<SavedSkill> saved = saveSkillDownload(ctx, *fetched->image, ref->Context(), destination, false);
  if (!saved.ok()) return Wrap(saved.error(), "saving hardened skill");
  in->Infof("Skill written to: {}\n", SanitizeStripNewlines(saved->location));
  in->Infof("Digest: {}\n", ref->Digest());
  in->Info((rejected ? "Artifact reference: " : "Hardened artifact reference: ") +
           SanitizeStripNewlines(saved->record) + "\n");
  fs::path report = fs::path(saved->location) / "HARDENING.md";
  std::error_code ec;
  if (fs::exists(report, ec)) in->Infof("Hardening report and findings: {}\n", SanitizeStripNewlines(report.string()));
  return OkStatus();
}

}  // namespace zolva::commands::skills
