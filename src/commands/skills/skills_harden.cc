// zolva skills harden: submit a skill (a folder packed and uploaded here,
// an existing upload, or a digest and a name) to the server-side hardening
// service, print the job ID it will have before submitting, and with
// --wait follow the job and download the result.
#include <memory>
#include <string>

#include <fmt/format.h>

#include "base/gopath.h"
#include "base/gotext.h"
#include "commands/skills/skills.h"
#include "commands/skills/skills_harden.h"
#include "commands/skills/skills_helpers.h"
#include "commands/skills/skills_pack.h"
#include "frame/argrules.h"
#include "cmdkit/group_picker.h"
#include "base/sanitize.h"
#include "frame/zolverr.h"
#include "oci/remote.h"
#include "platform/facade/facade.h"
#include "primitives/auth/claims.h"
#include "signin/hosts/registry_hosts.h"
#include "skills/jobid/jobid.h"

namespace zolva::commands::skills {

namespace {

namespace jobid = ::zolva::skills::jobid;

// Flag values as SkillsHarden binds them. A zero Timeout means no deadline, and a nonzero one is
// accepted only together with Wait. RetryOf holds a bare job ID, which runHarden expands to a full
// operation name.
struct skillsHardenOptions {
  std::string Folder, Digest, Name, RetryOf;
  bool Wait = false;
  Duration Timeout{0};
};

// The skill to submit, once its source is read.
struct HardenSource {
  // At most one of the two fields is filled. When both are blank, the source is the --digest and
  // --name pair, which stays in the options.
  std::string uploadsRef;  // an existing upload by reference
  std::string folder;      // a folder to pack and upload
};

// The common form to which all three sources are reduced. The name and digest go both into the
// request and into the job ID computed before it is sent.
struct Submission {
  std::string name, digest;
  oci::ImagePtr packed;  // the folder's artifact; empty for the other sources
};

// Runs from pre_run ahead of init, so a bad combination of arguments is refused before clients are
// built. It fills source as it goes, and each refusal carries the usage line.
Status checkHardenSource(cli::Command& c, const cli::Args& args, const skillsHardenOptions& o, const std::string& host,
                         HardenSource& source) {
  auto invalid = [&](const std::string& message) { return zolverr::InvalidArgument(message, c.UseLine()); };
  cli::FlagSet& flags = c.Flags();
  source.folder = o.Folder;
  if (args.size() == 1) {
    // Asks whether the flags were given, not what they hold, so that an explicitly empty --folder
    // beside a positional argument still counts as a second source.
    if (flags.Changed("folder") || flags.Changed("digest") || flags.Changed("name")) {
      return invalid("use a positional path/reference, --folder, or --digest with --name");
    }
    // The added slash makes the host match as a whole: for host h, h/org/skill is an uploads
    // reference, while hx/org/skill is taken as a local path.
    if (args[0].rfind(host + "/", 0) == 0) {
      source.uploadsRef = args[0];
    } else {
      source.folder = args[0];
    }
  }
  // Evaluates the flag groups registered in SkillsHarden, so that their messages come out in the
  // same invalid-argument form as the others here.
  if (Status s = c.ValidateFlagGroups(); !s.ok()) return invalid(s.error().Message());
  if (flags.Changed("folder") && gotext::TrimSpace(o.Folder).empty()) return invalid("--folder must not be empty");
  // A positional argument made only of spaces ends here too, since it is neither a reference nor a
  // usable folder.
  if (source.uploadsRef.empty() && gotext::TrimSpace(source.folder).empty() && !flags.Changed("digest")) {
    return invalid("a local path, --folder, uploads reference, or --digest is required");
  }
  if (flags.Changed("digest")) {
    if (gotext::TrimSpace(o.Name).empty()) return invalid("--name must not be empty");
    // The prefix test must come first: it guarantees the seven characters that substr(7) skips.
    // Uppercase digits are refused by isHex64.
    if (o.Digest.rfind("sha256:", 0) != 0 || !isHex64(std::string_view(o.Digest).substr(7))) {
      return invalid("--digest must be sha256:<64-hex>");
    }
  }
  if (Status s = validateHardenTimeout(o.Wait, o.Timeout); !s.ok()) return invalid(s.error().Message());
  return OkStatus();
}

// Works locally and uploads nothing, because the target path needs the organization's ID, which
// runHarden resolves afterwards. The skill's name comes from its frontmatter, not from the
// folder's name, and the digest is that of the very image upload will write.
Result<Submission> packFolder(const Impl& impl, const std::string& folder) {
  ZOLVA_ASSIGN_OR_RETURN(LoadedSkill skill, loadSkillDir(folder));
  ZOLVA_RETURN_IF_ERROR(checkSkillDirSize(skill.folder));
  ZOLVA_ASSIGN_OR_RETURN(oci::ImagePtr image, packSkill(impl, skill.folder, skill.frontmatter));
  Result<oci::Hash> digest = image->Digest();
  if (!digest.ok()) return Wrap(digest.error(), "computing skill digest");
  return Submission{skill.frontmatter.Name, digest->String(), image};
}

// An uploads reference names <uploads host>/<org>/<skill> for the target
// organization (by UIDP or name) and nothing that cleaning would change.
Result<Submission> readUploadsRef(const Context& ctx, skillsHardenImpl& s, const std::string& text,
                                  const platform::facade::Group& group) {
  oci::ParseOptions po;
  po.insecure = skillsInsecure();
  Result<oci::Reference> ref = oci::ParseReference(text, po);
  if (!ref.ok()) return Wrap(ref.error(), "parsing uploads reference");
  const std::string& path = ref->Context().path;
  std::vector<std::string> segments = gotext::Split(path, "/");
  // Exactly two segments are accepted: org/skill passes, org/team/skill does not. Either the ID or
  // the name of the resolved organization may stand first.
  bool ownOrg = segments.size() == 2 && (segments[0] == group.ID || segments[0] == group.Name);
  // The comparison with the cleaned path refuses dot segments: org/.. has two segments and the
  // right organization, but does not clean to itself.
  if (ref->RegistryStr() != s.registry || !ownOrg || gopath::Clean(path) != path) {
    return Errorf("uploads reference must name {}/<target-org>/<skill-name> for --group {}", s.registry,
                  gotext::Quote(s.groupArg));
  }
  Submission sub{segments[1], ref->Digest(), nullptr};
  // A reference by digest already fixes the content, so it needs no fetch.
  if (ref->IsDigest()) return sub;
  // A tag is resolved to the digest it points to now, because the job is bound to content and not
  // to a tag. The fetch leaves Audience set to the registry, which callerSubject puts right.
  Result<FetchedSkill> fetched = fetchSkillImageWithOptions(ctx, *s.in, *ref);
  if (!fetched.ok()) return Wrap(fetched.error(), "resolving uploaded skill");
  Result<oci::Hash> digest = fetched->image->Digest();
  if (!digest.ok()) return Wrap(digest.error(), "computing uploaded skill digest");
  sub.digest = digest->String();
  return sub;
}

// Reads the subject from the caller's own API token. The subject is one of the inputs of the job
// ID, so a token that yields none stops the command before submission.
Result<std::string> callerSubject(const Context& ctx, skillsHardenImpl& s) {
  // Needed because resolving an uploads tag switches Audience to the registry, and GetToken would
  // then be asked for a registry token.
  s.in->Audience = s.apiAudience;
  Result<std::string> token = s.in->GetToken(ctx);
  if (!token.ok()) return Wrap(token.error(), "getting API token");
  auto claims = auth::ExtractIssuerAndSubject(*token);
  if (!claims.ok() || claims->second.empty()) {
    return NewError("unable to determine the authenticated identity for the harden job");
  }
  return claims->second;
}

// Pushes the packed folder to the organization's path in the uploads registry. It dereferences
// sub.packed, which is null for the other two sources, so call it only for a folder.
Status upload(const Context& ctx, skillsHardenImpl& s, const std::string& group, const Submission& sub) {
  // The push is authenticated for the registry, not for the API. Audience keeps this value after
  // the function returns.
  s.in->Audience = s.registry;
  Result<std::string> token = s.in->GetToken(ctx);
  if (!token.ok()) return Wrap(token.error(), "getting uploads token");
  oci::ParseOptions po;
  po.insecure = skillsInsecure();
  // Writing under the digest instead of a tag makes the stored artifact the one that contentDigest
  // names in the request.
  Result<oci::Reference> target = oci::NewDigest(s.registry + "/" + group + "/" + sub.name + "@" + sub.digest, po);
  if (!target.ok()) return Wrap(target.error(), "building upload reference");
  s.in->Infof("Uploading {}\n", style::SanitizeStripNewlines(target->String()));
  oci::remote::Options opts = {oci::remote::WithAuthFromKeychain(registryHostKeychain(s.registry, *token)),
                               oci::remote::WithContext(ctx)};
  if (Status pushed = oci::remote::Write(*target, *sub.packed, opts); !pushed.ok()) {
    return Wrap(pushed.error(), "uploading skill");
  }
  return OkStatus();
}

// Works out the operation name, prints the job ID, submits, and then insists that the answer bears
// that name. The wait flag also decides whether finish downloads the result, so a command that
// does not wait only reports the state it was given.
Status submit(const Context& ctx, skillsHardenImpl& s, const std::string& group, const std::string& subject,
              const hardenapi::HardenSkillRequest& req, bool wait) {
  // The ID depends on organization, subject, skill name and digest, so the same user submitting
  // unchanged content to the same organization arrives at the same job.
  std::string expected = std::string(jobid::kHardenPrefix) + group + "/" +
                         jobid::HardenJobID(group, subject, req.skillName, req.contentDigest);
  // A retry runs under a name of its own, derived from the failed job's operation name, and that
  // name replaces the one computed above.
  if (!req.retryOf.empty()) {
    Result<std::string> retry = jobid::HardenRetryOperationName(req.retryOf);
    if (!retry.ok()) return Wrap(retry.error(), "identifying harden retry");
    expected = *retry;
  }
  // Keeps what follows the last slash: a name ending in g/abc gives abc.
  std::string id = expected.substr(expected.rfind('/') + 1);
  // Printed before the call, so the user already holds an ID to look up if the command is
  // interrupted or the answer is lost.
  s.printJobID(id);
  Result<Operation> op = s.harden->HardenSkill(ctx, req);
  if (!op.ok()) return Wrapf(op.error(), "submitting harden job {}", id);
  // Another name would mean that the printed ID does not belong to this job, so neither waiting
  // nor downloading may go on.
  ZOLVA_RETURN_IF_ERROR(checkOperationName(*op, expected));
  if (wait) {
    Result<Operation> done = s.wait(ctx, group, std::move(*op));
    if (!done.ok()) return done.error();
    op = std::move(done);
  } else if (!op->done) {
    // Shown only for an unfinished job. One that comes back already done goes straight to finish,
    // which prints its result.
    s.in->Infof("Track completion: zolva skills status --id {} --group {} --wait\n", id, group);
  }
  return s.finish(ctx, group, *op, wait);
}

// The order keeps failures cheap. A folder is packed before any remote call, the organization is
// resolved before a reference is compared with it, and the upload comes after the terms and the
// retry ID are settled, so an error in either leaves nothing uploaded.
Status runHarden(const Context& parent, skillsHardenImpl& s, const skillsHardenOptions& o,
                 const HardenSource& source) {
  // The time spent packing counts against the deadline, but packFolder takes no context, so an
  // expiry during it is noticed only by a later call that does.
  HardenDeadline deadline(parent, o.Timeout);
  const Context& ctx = deadline.context();

  Submission sub;
  bool fromFolder = source.uploadsRef.empty() && !gotext::TrimSpace(source.folder).empty();
  if (fromFolder) {
    ZOLVA_ASSIGN_OR_RETURN(sub, packFolder(*s.in, source.folder));
  } else if (source.uploadsRef.empty()) {
    sub = Submission{o.Name, o.Digest, nullptr};
  }
  ZOLVA_ASSIGN_OR_RETURN(platform::facade::Group group, s.in->Group().Validate(ctx, s.groupArg));
  if (!source.uploadsRef.empty()) {
    ZOLVA_ASSIGN_OR_RETURN(sub, readUploadsRef(ctx, s, source.uploadsRef, group));
  }
  ZOLVA_ASSIGN_OR_RETURN(std::string subject, callerSubject(ctx, s));
  ZOLVA_RETURN_IF_ERROR(acceptTermsOnTerminal(ctx, *s.in, group.ID));

  hardenapi::HardenSkillRequest req;
  req.group = group.ID;
  req.skillName = sub.name;
  req.contentDigest = sub.digest;
  if (!o.RetryOf.empty()) {
    std::string prefix = std::string(jobid::kHardenPrefix) + group.ID + "/";
    // A slash shows that a whole operation name was given. Adding the prefix to it would repeat
    // the prefix, so the message says what to drop.
    if (o.RetryOf.find('/') != std::string::npos) {
      return Errorf("--retry-of takes a job ID, not an operation name: drop the {} prefix from {}",
                    gotext::Quote(prefix), gotext::Quote(o.RetryOf));
    }
    // For organization G and job ID J this is the harden prefix followed by G/J, the form from
    // which submit derives the retry's name.
    req.retryOf = prefix + o.RetryOf;
  }
  // The artifact has to be in the registry before the service is asked to harden its digest. The
  // other sources name artifacts that were uploaded earlier.
  if (fromFolder) ZOLVA_RETURN_IF_ERROR(upload(ctx, s, group.ID, sub));
  return submit(ctx, s, group.ID, subject, req, o.Wait);
}

// The text promises behaviour that lives elsewhere: the download directories, the exit status and
// the resumable wait come from finish, download and wait. Change them together.
std::string hardenLongHelp(const std::string& host) {
  return "Submit a skill to the Skills API for server-side hardening.\n"
         "Pass a local path or use --folder to package and upload a directory; SKILL.md\n"
         "supplies the skill name. An uploads registry reference uses an existing artifact.\n"
         "--digest uses an artifact already uploaded to " +
         host +
         "/ORG/NAME and\n"
         "requires --name. The digest must be sha256:<64-hex>, not a tag or a full reference.\n"
         "--group is required and accepts an organization name or UIDP.\n"
         "\n"
         "Prints the job ID and status after submission. With --wait, polls until the\n"
         "job finishes, reporting the pipeline stage as it runs, then downloads the result\n"
         "to ./hardened/NAME and prints its reference and digest. .hardened-artifact.json\n"
         "in the download records the published reference and digest. HARDENING.md\n"
         "contains the report and scanner findings; its source digest is the digest of the\n"
         "submitted skill, not of the hardened result. If the post-hardening scan rejects\n"
         "the rewrite, your submitted skill is published unmodified with that report\n"
         "instead: it downloads to ./unhardened/NAME and the command exits nonzero, naming\n"
         "the scanner and rule that rejected it. Any other failed job exits nonzero and\n"
         "names the stage it failed in.\n"
         "--timeout bounds the command when waiting. A timeout or interrupt leaves the\n"
         "server-side job running.\n"
         "\n"
         "Submitting unchanged content to the same organization as the same user returns\n"
         "the same job ID. Use skills status to check a saved job ID or resume waiting\n"
         "without uploading again. To rerun a failed job with the same input, pass\n"
         "--retry-of JOB_ID. Repeating that retry returns the same new attempt; to retry\n"
         "again, pass the failed attempt's new job ID.";
}

}  // namespace

// The three shared records are captured by both callbacks, so they outlive this function, and what
// pre_run finds out about the source reaches run through them.
std::unique_ptr<cli::Command> SkillsHarden() {
  auto o = std::make_shared<skillsHardenOptions>();
  auto s = std::make_shared<skillsHardenImpl>();
  auto source = std::make_shared<HardenSource>();
  // This host appears only in the help and the example. The check in pre_run asks uploads::Host()
  // when the command executes.
  std::string host = hosts::DefaultUploadsHost();
  auto cmd = std::make_unique<cli::Command>("harden [<path|uploads-ref>] --group <org>",
                                            "Submit a skill for server-side hardening.");
  cmd->long_help = hardenLongHelp(host);
  cmd->example = "  zolva skills harden --group my-org ./my-skill --wait --timeout 30m\n"
                 "  zolva skills harden --folder ./my-skill --group my-org\n"
                 "  zolva skills harden " +
                 host +
                 "/my-org/my-skill:latest --group my-org --wait\n"
                 "  zolva skills harden --digest sha256:<64-hex> --name my-skill --group my-org\n"
                 "  zolva skills status --group my-org --id <job-id> --wait";
  cmd->args = argrules::MaximumNArgs(1);
  cmd->pre_run = [o, s, source](cli::Command& c, const cli::Args& args) -> Status {
    ZOLVA_RETURN_IF_ERROR(checkHardenSource(c, args, *o, ::zolva::uploads::Host(), *source));
    return s->init(c);
  };
  cmd->run = [o, s, source](cli::Command& c, const cli::Args&) -> Status {
    return runHarden(c.GetContext(), *s, *o, *source);
  };
  auto& f = cmd->LocalFlags();
  f.StringVar(&o->Folder, "folder", "", "", "Local skill directory containing SKILL.md.");
  f.StringVar(&o->Digest, "digest", "", "", "SHA256 digest of an artifact already in the uploads registry.");
  f.StringVar(&o->Name, "name", "", "", "Uploaded skill name (required with --digest).");
  f.BoolVar(&o->Wait, "wait", "", false, "Wait for hardening to finish.");
  f.StringVar(&o->RetryOf, "retry-of", "", "", "Failed job ID to retry with this same skill content.");
  f.DurationVar(&o->Timeout, "timeout", "", Duration{0}, "Maximum command duration with --wait (0 means no timeout).");
  // Bound to the shared record and not to the options, because init and the organization lookup
  // read it from there.
  f.StringVar(&s->groupArg, "group", "g", "", "Target organization name or UIDP (required).");
  cmd->MarkFlagRequired("group");
  cmd->MarkFlagsMutuallyExclusive({"folder", "digest"});
  // A folder excludes --name as well as --digest, since its SKILL.md already supplies the name.
  cmd->MarkFlagsMutuallyExclusive({"folder", "name"});
  cmd->MarkFlagsRequiredTogether({"digest", "name"});
  return cmd;
}

}  // namespace zolva::commands::skills
