// Tracking a harden job for `skills harden` and `skills status`: the record
// set-up, the job ID line, the wait with progress lines, the outcome and
// its printing, and the download of the published result.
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
#include "base/sanitize.h"
#include "frame/zolverr.h"
#include "oci/reference.h"
#include "platform/bundles/bundles.h"
#include "platform/facade/facade.h"
#include "platform/factory/factory.h"
#include "skills/ref.h"

namespace zolva::commands::skills {

namespace {

using style::Sanitize;
using style::SanitizeStripNewlines;

// The enumeration value's name less `prefix`, in lower case; an undefined
// number as its digits.
std::string enumText(const std::string& name, int value, std::string_view prefix) {
  // HARDEN_STAGE_POST_EVAL with prefix HARDEN_STAGE_ becomes post_eval, and a name without the
  // prefix is lowered whole. An empty name marks a number this client does not know, so a newer
  // server's value still shows as something.
  if (name.empty()) return std::to_string(value);
  return gotext::ToLower(name.rfind(prefix, 0) == 0 ? name.substr(prefix.size()) : name);
}

// Without a slash, rfind returns npos, and adding one wraps to zero, so the whole text is
// returned.
std::string jobIDOf(const std::string& operationName) { return operationName.substr(operationName.rfind('/') + 1); }

// The field has three states. Only an explicit false is a rejection; an absent value counts as an
// ordinary result.
bool rejectedRewrite(const hardenapi::HardenResponse& r) { return r.hardened.has_value() && !*r.hardened; }

// One local path element: the download cannot land outside ./hardened.
bool safeSkillDirName(std::string_view name) {
  // The name becomes the last element of the download path. A NUL is refused because it would cut
  // the path short where it is handed on as a C string.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

}  // namespace

std::chrono::milliseconds& hardenPollInterval() {
  static std::chrono::milliseconds interval{5000};
  return interval;
}

// Capitals are refused, so a digest has just one accepted spelling.
bool isHex64(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Compares the whole name, organization included. The submission and each poll pass through here,
// so an answer about another job becomes an error instead of being shown as this one's.
Status checkOperationName(const Operation& op, const std::string& expected) {
  if (op.name == expected) return OkStatus();
  return Errorf("harden API returned operation {}; expected {}", gotext::Quote(op.name), gotext::Quote(expected));
}

// Zero passes with or without --wait and means no deadline. The sign is tested first, so a
// negative value is reported as such even when --wait is missing.
Status validateHardenTimeout(bool wait, Duration timeout) {
  if (timeout < Duration::zero()) return NewError("--timeout must not be negative");
  if (timeout > Duration::zero() && !wait) return NewError("--timeout requires --wait");
  return OkStatus();
}

HardenDeadline::HardenDeadline(const Context& parent, Duration timeout) : ctx_(parent) {
  // With a zero timeout ctx_ stays a copy of the parent and release_ keeps its empty default, so
  // the destructor can call it either way.
  if (timeout > Duration::zero()) std::tie(ctx_, release_) = WithTimeout(parent, timeout);
}

// Must succeed before the other methods are used, since they dereference the pointers set here.
Status skillsHardenImpl::init(cli::Command& cmd) {
  if (gotext::TrimSpace(groupArg).empty()) return zolverr::InvalidArgument("--group is required", cmd.UseLine());
  const Context& ctx = cmd.GetContext();
  in = std::make_unique<Interactive>(NewImpl(ctx, cmd.InOrStdin(), cmd.OutOrStdout(), cmd.ErrOrStderr()));
  in->setFormats({"id", "json"});
  in->InitClientsOrDie(ctx, cmd.InOrStdin(), cmd.OutOrStdout(), cmd.ErrOrStderr(),
                       {withRefreshableAPICredentials(ctx)});
  // Taken right after client set-up, before a registry fetch can change Audience. callerSubject
  // restores the value from here.
  apiAudience = in->Audience;
  in->normalizeOutputFormat();
  in->Group().SetShowOrgsOnly(true);
  // Uses the connection that InitClientsOrDie has just set up, so it cannot be built earlier.
  harden = std::make_unique<platform::skillsharden::SkillsHardenClient>(in->Clients->V1().Connection());
  registry = ::zolva::uploads::Host();
  skillsRegistry = ::zolva::skills::Host();
  return OkStatus();
}

Result<std::string> skillsHardenImpl::resolveGroup(const Context& ctx) {
  ZOLVA_ASSIGN_OR_RETURN(platform::facade::Group group, in->Group().Validate(ctx, groupArg));
  return group.ID;
}

// With json output the ID is an informational message, which keeps it apart from the document that
// printResult writes. Otherwise it is a bare line that a script can take as it stands.
void skillsHardenImpl::printJobID(const std::string& id) const {
  if (in->OutputFormat == "json") {
    in->Infof("Job ID: {}\n", id);
    return;
  }
  in->Println(id);
}

hardenapi::HardenMetadata hardenMetadata(const Operation& op) {
  return op.metadata.value.value_or(hardenapi::HardenMetadata{});
}

std::string hardenStageName(int stage) {
  return enumText(hardenapi::HardenStageName(stage), stage, "HARDEN_STAGE_");
}

std::string hardenProgress(const hardenapi::HardenMetadata& md) {
  std::string text = enumText(hardenapi::HardenPhaseName(md.phase), md.phase, "HARDEN_PHASE_");
  // An unspecified stage is left out, so the text is then the phase alone, without parentheses.
  if (md.stage != hardenapi::kStageUnspecified) text += " (" + hardenStageName(md.stage) + ")";
  return text;
}

// Values are sanitized before the test for emptiness, so one with nothing printable left is
// dropped. A rule R alone gives " (rule: R)"; the leading space lets callers append the text
// directly.
std::string hardenFinding(const hardenapi::HardenFailure& failure) {
  std::vector<std::string> parts;
  if (std::string s = SanitizeStripNewlines(failure.scanner); !s.empty()) parts.push_back("scanner: " + s);
  if (std::string r = SanitizeStripNewlines(failure.ruleID); !r.empty()) parts.push_back("rule: " + r);
  if (parts.empty()) return "";
  return " (" + gotext::Join(parts, ", ") + ")";
}

Error hardenFailure(const Operation& op) {
  // A named object, because error below is a reference that must stay valid until the return when
  // the operation carries no error.
  const hardenapi::HardenOperationError noError;
  const hardenapi::HardenOperationError& error = op.error ? *op.error : noError;
  std::string message = Sanitize(error.message);
  hardenapi::HardenMetadata md = hardenMetadata(op);
  // The stage tells the user more than the RPC code, so the code appears only when metadata is
  // absent, undecodable or without a stage.
  if (md.stage != hardenapi::kStageUnspecified) {
    return Errorf("hardening failed during {}: {}{}", hardenStageName(md.stage), message, hardenFinding(md.failure));
  }
  return Errorf("hardening failed ({}): {}", RpcCodeName(error.code), message);
}

Result<hardenapi::HardenResponse> hardenResult(const Operation& op) {
  if (op.error) {
    // A rejected rewrite arrives as an error that still carries a response. Returning that
    // response as a result lets finish download the published skill; any other response in an
    // error does not hide the failure.
    for (const hardenapi::HardenResponse& r : op.error->responses) {
      if (rejectedRewrite(r)) return r;
    }
    return hardenFailure(op);
  }
  // Presence and decoding are tested apart, so that a response of an unexpected type is reported
  // with its type URL and not as missing.
  if (!op.response.present) return NewError("reading harden result: the operation carries no response");
  if (!op.response.value) {
    return Errorf("reading harden result: cannot decode {} as {}", op.response.typeURL,
                  hardenapi::HardenResponseTypeName());
  }
  return *op.response.value;
}

// Replaces op with each poll's answer until it is done; one that is already done returns without a
// pause or a call. Whether the job succeeded is not judged here but in finish.
Result<Operation> skillsHardenImpl::wait(const Context& ctx, const std::string& group, Operation op) {
  // A copy, because op is overwritten in the loop. Every later answer is checked against this
  // first name.
  const std::string name = op.name;
  // The phase and stage last printed. Polls answering (2,1), (2,1) and (2,3) print two lines, and
  // a job with both still at zero prints none.
  std::pair<int, int> shown{0, 0};
  while (true) {
    if (op.done) return op;
    if (op.metadata.value) {
      const hardenapi::HardenMetadata& md = *op.metadata.value;
      std::pair<int, int> now{md.phase, md.stage};
      if (now != shown) {
        in->Infof("Hardening: {}\n", hardenProgress(md));
        shown = now;
      }
    }
    // A true result means the context ended during the pause. A deadline and an interrupt differ
    // only in the wording, and both messages give the command that resumes the wait, since the job
    // itself goes on.
    if (ctx.WaitFor(hardenPollInterval())) {
      Error cause = ctx.Err();
      const char* phrase = Is(cause, DeadlineExceeded()) ? "timed out waiting" : "stopped waiting";
      return WrapText(cause, fmt::format("{} for {} (the server-side job may still be running; resume with zolva "
                                         "skills status --group {} --id {} --wait): {}",
                                         phrase, name, group, jobIDOf(name), cause.Message()));
    }
    Result<Operation> next = harden->GetHardenOperation(ctx, {.group = group, .name = name});
    if (!next.ok()) return Wrapf(next.error(), "checking harden job {}", name);
    ZOLVA_RETURN_IF_ERROR(checkOperationName(*next, name));
    op = std::move(*next);
  }
}

// Reports the state, and returns an error for a failed job. A rejected rewrite counts as completed
// here; finish turns it into an error later.
Status skillsHardenImpl::printResult(const Operation& op) const {
  const bool json = in->OutputFormat == "json";
  // Printed before the outcome is judged, so a failed job still yields its document.
  if (json) ZOLVA_RETURN_IF_ERROR(in->PrintProtoJSON(*op.message));
  if (op.done) {
    ZOLVA_ASSIGN_OR_RETURN(hardenapi::HardenResponse result, hardenResult(op));
    if (result.hardenedRef.empty()) return NewError("hardening completed without a hardened reference");
    if (json) return OkStatus();
    const std::string& ref = result.hardenedRef;
    bool rejected = rejectedRewrite(result);
    in->Infof("Hardening: completed{}\n", rejected ? ", not hardened" : "");
    // With the id format the job ID is the plain output, so the reference goes out as an
    // informational message.
    if (in->OutputFormat == "id") {
      in->Infof("{}{}\n", rejected ? "Published unmodified: " : "Hardened: ", ref);
    } else {
      in->Println(ref);
    }
    return OkStatus();
  }
  if (json) return OkStatus();
  // Absent metadata simply reads as an empty record. Undecodable metadata has to be caught here,
  // because hardenMetadata would turn it into the same empty record.
  if (op.metadata.present && !op.metadata.value) {
    return Errorf("reading harden status: cannot decode {} as {}", op.metadata.typeURL,
                  hardenapi::HardenMetadataTypeName());
  }
  in->Infof("Hardening: {}\n", hardenProgress(hardenMetadata(op)));
  return OkStatus();
}

// Prints, downloads, and only then gives the verdict, so that after a rejected rewrite the user
// has the files and the report although the command fails.
Status skillsHardenImpl::finish(const Context& ctx, const std::string& group, const Operation& op, bool download) {
  ZOLVA_RETURN_IF_ERROR(printResult(op));
  if (!op.done) return OkStatus();
  // For a finished job printResult has already passed this same check; it is repeated to obtain
  // the value.
  ZOLVA_ASSIGN_OR_RETURN(hardenapi::HardenResponse result, hardenResult(op));
  if (download) ZOLVA_RETURN_IF_ERROR(this->download(ctx, group, result));
  if (!rejectedRewrite(result)) return OkStatus();
  return Errorf(
      "skill was not hardened: the post-hardening scan rejected the rewrite{}, so {} is the submitted skill, "
      "published unmodified with a HARDENING.md report of the findings",
      hardenFinding(hardenMetadata(op).failure), SanitizeStripNewlines(result.hardenedRef));
}

Status skillsHardenImpl::download(const Context& ctx, const std::string& group,
                                  const hardenapi::HardenResponse& result) {
  oci::ParseOptions po;
  po.insecure = skillsInsecure();
  Result<oci::Reference> ref = oci::NewDigest(result.hardenedRef, po);
  if (!ref.ok()) return Wrap(ref.error(), "invalid hardened reference");
  const std::string& path = ref->Context().path;
  // Only the organization's own path on the skills host: the answer names
  // what gets fetched and where it lands.
  if (ref->RegistryStr() != skillsRegistry || path.rfind(group + "/", 0) != 0 || gopath::Clean(path) != path) {
    return Errorf("hardened reference {} is outside the target organization's skills registry",
                  gotext::Quote(result.hardenedRef));
  }
  // Folders between organization and skill are dropped: org/team/demo gives demo.
  std::string name = path.substr(path.rfind('/') + 1);
  if (!safeSkillDirName(name)) return Errorf("invalid hardened skill name {}", gotext::Quote(name));
  Result<FetchedSkill> fetched = fetchSkillImageWithOptions(ctx, *in, *ref);
  if (!fetched.ok()) {
    return Wrapf(fetched.error(), "downloading hardened skill (retry with skills pull {})", result.hardenedRef);
  }
  bool rejected = rejectedRewrite(result);
  // A skill demo lands in hardened/demo, or in unhardened/demo after a rejection, so the
  // unmodified copy is not taken for a hardened one.
  std::string destination = (rejected ? "unhardened/" : "hardened/") + name;
  Result<SavedSkill> saved = saveSkillDownload(ctx, *fetched->image, ref->Context(), destination, false);
  if (!saved.ok()) return Wrap(saved.error(), "saving hardened skill");
  in->Infof("Skill written to: {}\n", saved->location);
  in->Infof("Digest: {}\n", ref->Digest());
  in->Infof("{}{}\n", rejected ? "Artifact reference: " : "Hardened artifact reference: ", saved->record);
  if (std::string report = hardeningReport(*saved); !report.empty()) {
    in->Infof("Hardening report and findings: {}\n", report);
  }
  return OkStatus();
}

}  // namespace zolva::commands::skills
