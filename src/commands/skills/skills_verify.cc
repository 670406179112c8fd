// zolva skills verify: resolve a skill reference once to its digest and
// check the Sigstore bundle among the digest's referrers against the
// owning organization's SKILLS signing binding.
#include "commands/skills/skills_verify.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/gotext.h"
#include "base/rpc_status.h"
#include "base/sanitize.h"
#include "base/url_origin.h"
#include "commands/skills/skills.h"
#include "commands/skills/skills_helpers.h"
#include "commands/skills/skills_install.h"
#include "frame/argrules.h"
#include "frame/config.h"
#include "frame/json_value_nlohmann.h"
#include "frame/signing_endpoints.h"
#include "frame/table.h"
#include "frame/zolverr.h"
#include "platform/facade/account_associations.h"
#include "platform/facade/facade.h"
#include "primitives/uidp/uidp.h"
#include "signin/hosts/registry_hosts.h"
#include "sigstore/verify.h"

namespace zolva::commands::skills {

namespace facade = platform::facade;
using ::zolva::skills::Ref;

namespace {

// Key of the signing entry in an account association's ServiceBindings, and also the word used in
// messages. The flag name below is held without dashes because BoolVar takes it bare and the
// messages add "--" themselves.
constexpr char kSkills[] = "SKILLS";
constexpr char kAllowFlag[] = "allow-unverifiable-host";

Result<TrustedMaterial> publicGoodTrustedRoot(const Context& ctx) { return sigstore::FetchTrustedRoot(ctx); }

// Default behind verifySkillSignature. It takes the trusted root by value and moves it into a
// verifier built for this one call, so nothing is kept between checks.
Result<verify::Result> defaultVerifySignature(const Context& ctx, TrustedMaterial trusted, const verify::Identity& id,
                                              const oci::Reference& digestRef, const oci::remote::Options& opts) {
  verify::Verifier v(std::move(trusted), /*requireSCT=*/true);
  return v.Verify(ctx, digestRef, id, opts);
}

// Singles out a permission-denied status, since the remedy there is a role on the organization
// rather than a retry. The cause stays wrapped in both branches, so callers can still inspect it.
Error bindingLookupError(const std::string& org, const Error& cause) {
  std::optional<RpcStatus> st = FindRpcStatus(cause);
  if (st && st->code == rpccode::kPermissionDenied) {
    return Wrapf(cause, "reading the {} signing binding of {} requires the {}", kSkills, org,
                 "viewer role (or higher) on that organization; a registry pull-only identity cannot verify its skills");
  }
  return Wrapf(cause, "looking up the {} signing binding of {}", kSkills, org);
}

// The platform clients for a binding lookup; the audience the registry
// fetch set is put back whatever happens.
Status ensurePlatformClients(const Context& ctx, Impl& impl) {
  // Clients that are already loaded are reused, so the audience is switched only for a first load.
  if (impl.Clients) return OkStatus();
  std::string remembered = impl.Audience;
  impl.Audience = config::Values().Platform.Audience;
  // The status is held rather than returned at once, so that Audience is restored on a failed load
  // too.
  Status loaded = impl.LoadZolvaneClients(ctx);
  impl.Audience = remembered;
  return loaded;
}

// A non-empty refusal is a verdict about the skill, not an error: verifySkillDigest turns it into
// kFailed with this text as the reason. Trouble that prevents a lookup travels as the error of the
// surrounding Result instead.
struct Binding {
  std::string uidp, refusal;
};

// Finds the expected signer of an organization: first in the built-in table, then through the
// platform, where org may be an organization UIDP or a name. A name must resolve to exactly one
// visible organization before its association is read.
Result<Binding> skillsBinding(const Context& ctx, Impl& impl, const std::string& org) {
  const auto& builtIn = verify::ProdBindings();
  // Built-in organizations are answered before any client is loaded, so verifying their skills
  // needs no platform lookup.
  if (auto it = builtIn.find(org); it != builtIn.end()) return Binding{it->second, ""};
  Status loaded = ensurePlatformClients(ctx, impl);
  if (!loaded.ok()) return Wrapf(loaded.error(), "looking up the {} signing binding of {}", kSkills, org);
  std::string orgID;
  // A valid UIDP containing a slash names a group below an organization. It is refused here,
  // because the next test would otherwise accept it as an organization ID.
  if (uidp::Valid(org) && org.find('/') != std::string::npos) {
    return Binding{"", fmt::format("{} is a group UIDP, not an organization UIDP", org)};
  }
  if (uidp::Valid(org)) {
    orgID = org;
  } else {
    facade::GroupListOptions o;
    // Only root groups are asked for, as those are the organizations; a nested group that happens
    // to share the name must not supply the signer.
    o.UIDP.emplace().InRoot = true;
    o.Name = org;
    Result<std::vector<facade::Group>> groups = impl.Clients->ListGroups(ctx, &o);
    if (!groups.ok()) return bindingLookupError(org, groups.error());
    std::vector<std::string> ids;
    for (const facade::Group& g : *groups) {
      // The name is compared again on this side, so only an exact match counts whatever the
      // listing returned.
      if (g.Name == org) ids.push_back(g.ID);
    }
    if (ids.empty()) {
      return Binding{"", fmt::format("no organization named {} is visible to you; verifying needs the viewer role (or "
                                     "higher) on the owning organization",
                                     gotext::Quote(org))};
    }
    // With two matches, say, taking the first could check the skill against the wrong
    // organization's signer, so ambiguity is refused rather than resolved.
    if (ids.size() > 1) {
      return Binding{"", fmt::format("{} organizations named {} are visible to you; cannot tell which one owns the skill",
                                     ids.size(), gotext::Quote(org))};
    }
    orgID = ids.front();
  }
  Result<std::optional<facade::AccountAssociation>> assoc =
      facade::FacadeAccountAssociations(impl.Clients)->GetAccountAssociation(ctx, orgID);
  if (!assoc.ok()) return bindingLookupError(org, assoc.error());
  // Three cases fall through to the refusal below: no association, an association without a
  // Zolvane part, and one whose bindings have no SKILLS entry.
  if (*assoc && (*assoc)->Zolvane) {
    const auto& bindings = (*assoc)->Zolvane->ServiceBindings;
    if (auto it = bindings.find(kSkills); it != bindings.end()) return Binding{it->second, ""};
  }
  return Binding{"", fmt::format("no {} signing binding is visible for organization {}", kSkills, org)};
}

// Looks for the signature under a tag derived from the digest: "sha256:ab12" becomes
// "sha256-ab12.sig", as a colon is not allowed in a tag. Any failure of the Head request counts as
// "no", which costs only the hint and never changes a verdict.
bool hasLegacySignature(const oci::Reference& digestRef, const oci::remote::Options& opts) {
  std::string tag = digestRef.Digest();
  size_t colon = tag.find(':');
  if (colon != std::string::npos) tag[colon] = '-';
  return oci::remote::Head(oci::WithTag(digestRef.Context(), tag + ".sig"), opts).ok();
}

void warnLegacySignature(const Impl& impl, const verify::Result& r, const oci::Reference& digestRef,
                         const oci::remote::Options& opts) {
  // The status is tested first, so the extra registry request is made only for an unsigned skill.
  if (r.Status != verify::kUnsigned || !hasLegacySignature(digestRef, opts)) return;
  impl.Warnf(
      "A legacy cosign signature (.sig) exists for this digest but is not accepted. Re-publish the skill, or wait for "
      "Zolvane to re-sign existing skills.\n");
}

void reportSkillVerification(const Impl& impl, const verify::Result& r, const oci::Reference& digestRef,
                             const oci::remote::Options& opts) {
  // A skip needs no report here, because verifySkillDigest has already warned about it.
  if (r.Status == verify::kSkipped) return;
  if (r.Status == verify::kVerified) {
    // The log index is optional; an index of 42 adds " (log index 42)", and an absent one adds
    // nothing.
    std::string index = r.LogIndex ? fmt::format(" (log index {})", *r.LogIndex) : "";
    impl.Infof("Verified {}: signed by {}{}\n", r.Digest, r.Identity, index);
    return;
  }
  impl.Errorf("Signature verification {} for {}: {}\n", r.Status, r.Digest, style::SanitizeStripNewlines(r.Reason));
  warnLegacySignature(impl, r, digestRef, opts);
}

// JSON prints the whole record, while the table shows Status and Digest in every case and the
// other rows only when they have a value.
Status printResult(const Impl& impl, const verify::Result& r) {
  if (impl.OutputFormat == "json") return impl.PrintJSON(RecordJSON(r));
  std::vector<std::pair<std::string, std::string>> rows = {{"Status", r.Status}, {"Digest", r.Digest}};
  if (!r.Identity.empty()) rows.push_back({"Identity", r.Identity});
  if (!r.Issuer.empty()) rows.push_back({"Issuer", r.Issuer});
  if (r.LogIndex) rows.push_back({"Log Index", std::to_string(*r.LogIndex)});
  if (!r.Reason.empty()) rows.push_back({"Reason", r.Reason});
  return printFieldTable(impl, rows);
}

// A skipped check is not a failure for the verify command, so it exits 0. verifyFetchedSkill
// applies a stricter rule and accepts a skip only with the allow flag.
bool isFailure(const verify::Result& r) { return r.Status == verify::kUnsigned || r.Status == verify::kFailed; }

// Keeps the repository of ref but replaces its tag with the digest, so later requests address the
// same content even if the tag is moved meanwhile.
oci::Reference digestReference(const oci::Reference& ref, const oci::Hash& digest) {
  return oci::WithDigest(ref.Context(), digest.String());
}

}  // namespace

std::function<VerifyTarget(const std::string& host)> skillsVerifyTarget = defaultSkillsVerifyTarget;
std::function<Result<verify::Result>(const Context&, TrustedMaterial, const verify::Identity&, const oci::Reference&,
                                     const oci::remote::Options&)>
    verifySkillSignature = defaultVerifySignature;

VerifyTarget defaultSkillsVerifyTarget(const std::string& host) {
  // The registry's host however it is spelt ("SKILLS.…", a trailing dot).
  if (SameHost(host, hosts::DefaultSkillsHost())) {
    // Only this decision comes with the identity and trusted functions. The other two leave them
    // empty, and calling an empty std::function throws, so verifySkillDigest has to return before
    // using them.
    return VerifyTarget{verify::ProdIdentity, publicGoodTrustedRoot, decisionVerify};
  }
  // Uploads are recognized by the configured uploads host or by a host key starting with
  // "uploads.". The production host was tested earlier and therefore takes precedence.
  if (SameHost(host, ::zolva::uploads::Host()) || gotext::HasPrefix(HostNameKey(host), "uploads."))
    return VerifyTarget{{}, {}, decisionUploads};
  return VerifyTarget{{}, {}, decisionSkip};
}

void addVerifyFlags(cli::Command& cmd, bool* verify, bool* allowUnverifiable) {
  auto& f = cmd.LocalFlags();
  f.BoolVar(verify, "verify", "", false,
            "Check Zolvane's signature on the fetched skill, as 'zolva skills verify' does, before writing anything. "
            "Fails unless verified, including for a skill on a registry whose signatures zolva cannot verify.");
  f.BoolVar(allowUnverifiable, kAllowFlag, "", false,
            "With --verify, accept a skill from a registry whose signatures zolva cannot verify, such as a staging or "
            "development registry, with a warning instead of failing.");
}

Status checkVerifyFlags(bool verify, bool allowUnverifiable) {
  // The allow flag only relaxes a check, so without --verify there would be nothing for it to act
  // on.
  if (allowUnverifiable && !verify) return Errorf("--{} requires --verify", kAllowFlag);
  return OkStatus();
}

// Produces a verdict for one digest. A refusal such as an upload or a missing binding is a
// successful Result with a failed status; an error means the check could not be carried out, and
// callers must not read it as a verdict.
Result<verify::Result> verifySkillDigest(const Context& ctx, Impl& impl, const oci::remote::Options& opts,
                                         const Ref& ref, const oci::Reference& digestRef) {
  // A reference without a registry means the configured skills host, and the decision is taken on
  // that host.
  std::string host = ref.Registry.empty() ? ::zolva::skills::Host() : ref.Registry;
  VerifyTarget target = skillsVerifyTarget(host);
  std::string prod = hosts::DefaultSkillsHost();
  verify::Result r;
  // Set before the switch so that verdicts returned early still name the digest they concern.
  r.Digest = digestRef.Digest();
  switch (target.decision) {
    case decisionSkip:
      // Warning here, rather than in the callers, makes the notice appear for each path that
      // verifies, JSON output included.
      impl.Warnf("Warning: {} is not the production skills registry ({}); skipping signature verification.\n",
                 style::SanitizeStripNewlines(host), prod);
      r.Status = verify::kSkipped;
      r.Reason = fmt::format("signatures are verified only on {}, not on {}", prod, host);
      return r;
    case decisionUploads:
      r.Status = verify::kFailed;
      r.Reason = "uploads are not Zolvane-signed";
      return r;
    case decisionVerify:
      break;
    // The decision is a plain int and comes from a replaceable function, so an unknown value stops
    // with an error instead of passing as one of the known cases.
    default:
      return Errorf("unknown verification decision {} for {}", target.decision, host);
  }
  // The binding is looked up only after the host was found verifiable, so skipped hosts and
  // uploads cause no platform calls.
  ZOLVA_ASSIGN_OR_RETURN(Binding binding, skillsBinding(ctx, impl, ref.Org));
  if (!binding.refusal.empty()) {
    r.Status = verify::kFailed;
    r.Reason = binding.refusal;
    return r;
  }
  Result<verify::Identity> id = target.identity(binding.uidp);
  if (!id.ok()) {
    r.Status = verify::kFailed;
    r.Reason = fmt::format("the {} signing binding of {} is not a signing identity: {}", kSkills, ref.Org,
                           id.error().Message());
    return r;
  }
  // Fetched last, once there is an identity to compare with. A failed fetch is an error and not a
  // failed verdict, since nothing has been learned about the signature.
  ZOLVA_ASSIGN_OR_RETURN(TrustedMaterial trusted, target.trusted(ctx));
  return verifySkillSignature(ctx, std::move(trusted), *id, digestRef, opts);
}

Result<verify::Result> verifyFetchedSkill(const Context& ctx, Impl& impl, const oci::Reference& ref, oci::Image& image,
                                          bool jsonOutput, bool allowUnverifiable, const Ref& skillRef,
                                          const oci::remote::Options& opts) {
  // The digest comes from the image already in hand, not from the tag again, so the verdict
  // belongs to the content the caller is about to use.
  Result<oci::Hash> digest = image.Digest();
  if (!digest.ok()) return Wrap(digest.error(), "computing digest");
  oci::Reference digestRef = digestReference(ref, *digest);
  Result<verify::Result> r = verifySkillDigest(ctx, impl, opts, skillRef, digestRef);
  if (!r.ok()) return Wrap(r.error(), "verifying skill signature");
  // Verified passes regardless of the flag, and skipped passes only with it. Unsigned and failed
  // are refused either way: the flag excuses a registry that can't be verified, not a bad
  // signature.
  bool accepted = r->Status == verify::kVerified || (r->Status == verify::kSkipped && allowUnverifiable);
  if (jsonOutput) {
    // An accepted verdict prints nothing in JSON mode and is left to the caller. A refused one
    // prints its record here, because the exit error that follows carries no message.
    if (accepted) return r;
    ZOLVA_RETURN_IF_ERROR(impl.PrintJSON(RecordJSON(*r)));
    return zolverr::Exit(1);
  }
  reportSkillVerification(impl, *r, digestRef, opts);
  if (r->Status == verify::kSkipped && !allowUnverifiable) {
    impl.Errorf(
        "--verify requires a verified signature, and skills on this registry cannot be verified. Pass --{} to accept "
        "the skill unverified.\n",
        kAllowFlag);
  }
  if (accepted) return r;
  return zolverr::Exit(1);
}

std::unique_ptr<cli::Command> SkillsVerify() {
  // Both callbacks copy the outer pointer and so share one slot. pre_run fills it and run
  // dereferences it, which means pre_run must have succeeded first.
  auto impl = std::make_shared<std::unique_ptr<Impl>>();
  auto cmd = std::make_unique<cli::Command>("verify <ref>", "Verify that Zolvane signed a published skill.");
  cmd->long_help = fmt::format(
      "Verify that Zolvane's publishing pipeline signed a published skill for the\norganization that owns it.\n\n"
      "The reference accepts org/name:tag or org/name@sha256:DIGEST. A tag is resolved\nonce and the digest is "
      "verified; the output prints that digest so you can pin\nit.\n\nVerification passes only when a sigstore "
      "bundle attached to the digest chains\nto the public-good Sigstore trusted root, was issued by\n{} to exactly "
      "the owning organization's SKILLS service\nprincipal, and has a verified transparency-log entry and timestamp. "
      "The\nsigning identity of Zolvane's own organizations (public, zolvane) is\nbuilt into zolva; for any other "
      "organization, zolva reads its SKILLS\nbinding with your credentials, which requires the viewer role (or "
      "higher) on\nthat organization.\n\nThe result is one of: verified, unsigned, failed, or skipped. Skills on a\n"
      "staging or development registry are skipped with a warning; uploads are never\nZolvane-signed and always "
      "fail. The command exits 0 for verified and\nskipped, and 1 for unsigned and failed (the status field tells "
      "them apart);\nan error that stops verification from running also exits nonzero.",
      endpoints::kProdSigningIssuer);
  cmd->example =
      "  # Verify the latest version of a skill:\n  zolva skills verify zolvane/github/lint\n\n  # Verify a pinned "
      "digest and print the result as JSON:\n  zolva skills verify zolvane/github/lint@sha256:<digest> -o json";
  cmd->args = argrules::ExactArgs(1);
  cmd->pre_run = [impl](cli::Command& c, const cli::Args&) -> Status {
    *impl = std::make_unique<Impl>(NewImpl(c.GetContext(), c.InOrStdin(), c.OutOrStdout(), c.ErrOrStderr()));
    (*impl)->setFormats({"table", "json"});
    const std::string& f = (*impl)->OutputFormat;
    // An empty format is let through and later prints as a table, since only "json" is tested for.
    if (!f.empty() && f != "table" && f != "json") {
      return Errorf("unsupported output format {}; use {} or {}", gotext::Quote(f), "table", "json");
    }
    return OkStatus();
  };
  cmd->run = [impl](cli::Command& c, const cli::Args& args) -> Status {
    const Context& ctx = c.GetContext();
    Impl& in = **impl;
    Result<Ref> ref = ::zolva::skills::ParseRef(args[0]);
    if (!ref.ok()) return Wrap(ref.error(), "invalid reference");
    ZOLVA_ASSIGN_OR_RETURN(FetchedRef got, fetchSkillRef(ctx, in, *ref, "fetching skill manifest"));
    const oci::Reference* full = &got.full;
    const FetchedSkill* fetched = &got.fetched;
    // Anything that is not a skill artifact is turned away before a signature is looked up for it.
    ZOLVA_RETURN_IF_ERROR(requireSkillArtifact(*fetched->image, full->Name()));
    Result<oci::Hash> digest = fetched->image->Digest();
    if (!digest.ok()) return Wrap(digest.error(), "computing digest");
    oci::Reference digestRef = digestReference(*full, *digest);
    ZOLVA_ASSIGN_OR_RETURN(verify::Result r, verifySkillDigest(ctx, in, fetched->options, *ref, digestRef));
    // Printed before the exit status is decided, so unsigned and failed results are shown as well.
    ZOLVA_RETURN_IF_ERROR(printResult(in, r));
    if (in.OutputFormat != "json") warnLegacySignature(in, r, digestRef, fetched->options);
    if (isFailure(r)) return zolverr::Exit(1);
    return OkStatus();
  };
  return cmd;
}

}  // namespace zolva::commands::skills
