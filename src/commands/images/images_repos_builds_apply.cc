// zolva images repos build apply: a prepared customisation stored on one
// repository or, by names and wildcards, on many at once, with one plan per
// repository, one confirmation and a summary; --dry-run only reports.
#include <map>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "base/files.h"
#include "base/gopath.h"
#include "base/gotext.h"
#include "base/taskgroup.h"
#include "commands/images/images.h"
#include "commands/images/images_repos_builds.h"
#include "commands/images/repo_tags.h"
#include "commands/options/options.h"
#include "cmdkit/group_picker.h"
#include "cmdkit/repo_picker.h"
#include "frame/zolverr.h"
#include "images/build/inputs.h"
#include "images/build/plan.h"
#include "images/build/validate.h"
#include "platform/facade/facade.h"

namespace zolva::commands::images {

namespace facade = platform::facade;

namespace {

// Resolves the requested repositories, turns a file and flag values into one build document and
// its overlay, and stores that overlay wherever it differs from what a repository already has.
// Control runs from the command's pre-run check, through group and repository selection, to Apply,
// which builds the document once and hands it to a single-repository or a batch path. Both paths
// diff against the stored overlay, print the plan, stop on a dry run, ask for confirmation and
// then store through the shared finalizers. The pre-run must come first, because it fills the
// Interactive that the later steps print, prompt and connect with.
constexpr int kPromptAttempts = 3;
// Upper bound on simultaneous store calls in applyBatch. The long help states the same number, "up
// to 10 concurrent", so the two change together.
constexpr int kConcurrentUpdates = 10;

// An opening bracket alone is enough: "nginx[" counts as a pattern and is then refused as
// malformed when it is matched, instead of being looked up as a name.
bool isWildcard(const std::string& value) { return value.find_first_of("*?[") != std::string::npos; }

// The separator goes before each element except the first, so {"a", "b"} gives "a, b" and an empty
// list gives an empty string.
std::string joined(const std::vector<std::string>& list) {
  std::string out;
  for (size_t i = 0; i < list.size(); ++i) out += (i ? ", " : "") + list[i];
  return out;
}

// Outcome of one repository in a batch. An empty err means the configuration was stored; the
// summary counts failures by testing it.
struct applyResult {
  std::string name;
  Error err;
};

// This text promises behaviour enforced elsewhere: the required inputs and the --save-as limits in
// BuildApplyOption::Check, the non-zero dry-run exit in applySingle and applyBatch. A change there
// has to be repeated here.
constexpr char kApplyIntroduction[] = R"(Apply a pre-written YAML configuration file, custom certificates, and/or runtime repositories to customize one or more Zolvane images.

Bespora customizes any image you are entitled to (packages from the Zolvane
package repository, environment variables, OCI annotations, user accounts and
groups, custom certificates) and builds it for you, without forks or custom
pipelines. This command applies a configuration without opening an editor, for
automated workflows and CI/CD. A variant can be saved as a new repository with
--save-as (single repo only).

How it works:
  The configuration comes from a YAML file, certificates, runtime repositories,
  or any combination. At least one of --file, --with-certificates,
  --with-runtime-repositories or --with-runtime-keys is required. A file alone
  is applied as is, flags alone apply only their values, and several inputs are
  merged. The result is validated and shown as a diff against the current
  configuration (or an empty baseline); once confirmed it is stored and a
  custom build starts.

Batch mode:
  Several --repo flags or a wildcard apply the same configuration to many
  repositories (* matches any string, ? matches a single character, [abc]
  matches a character class):
    --repo=nginx --repo=redis
    --repo="nginx*"
    --repo="*"
    --repo="*fips*"
  Each repository's diff is shown, one confirmation covers them all, and they
  are updated in parallel (up to 10 concurrent), with a summary at the end.
  --save-as cannot be used in batch mode.

Dry-run mode:
  --dry-run previews the changes without asking or changing anything, and exits
  non-zero when changes would be applied: useful for CI drift detection.)";

// The raw string is used unchanged as the command's example text, so its two-space indentation is
// part of the output.
constexpr char kApplyExamples[] = R"(  # Apply a file, picking the repository interactively
  zolva images repos build apply --file=config.yaml

  # Apply to a specific repository
  zolva images repos build apply --repo=my-custom-python --file=config.yaml

  # Save as a new repository
  zolva images repos build apply --repo=my-custom-python --file=config.yaml --save-as=my-new-python

  # Confirm automatically (CI/CD)
  zolva images repos build apply --repo=my-custom-python --file=config.yaml --yes

  # Apply only certificates
  zolva images repos build apply --repo=my-custom-python --with-certificates=ca1.pem --with-certificates=ca2.pem

  # Apply custom runtime repositories
  zolva images repos build apply --repo=my-custom-python --with-runtime-repositories=https://apk.mirror.example.com/zolvane
  zolva images repos build apply --repo=my-custom-python --with-runtime-repositories=https://apk.mirror.example.com/zolvane,https://apk.mirror.example.com/extras

  # Combine certificates with a file
  zolva images repos build apply --repo=my-custom-python --file=config.yaml --with-certificates=internal-ca.pem

  # All repositories under a group
  zolva images repos build apply --parent=my-org --repo="*" --file=config.yaml

  # Repositories matching a wildcard
  zolva images repos build apply --repo="nginx*" --file=config.yaml

  # Explicit repositories
  zolva images repos build apply --repo=nginx --repo=nginx-fips --file=config.yaml

  # Batch with automatic confirmation
  zolva images repos build apply --repo="nginx*" --file=config.yaml --yes

  # Dry run of one repository (exits 1 if diff detected)
  zolva images repos build apply --repo=my-custom-python --file=config.yaml --dry-run

  # Dry run across all repositories (useful for CI drift detection)
  zolva images repos build apply --repo="*" --file=config.yaml --dry-run)";

// Values of the command's flags. AddFlags registers the addresses of these fields, so the object
// has to stay in place for as long as the command can parse; BuildsApply holds it in a shared_ptr
// for that.
struct BuildApplyOption {
  options::InteractiveOptions Interactive;
  options::GroupOption Group{.Parent = {}, .IncludeFolders = true, .Optional = true};
  std::vector<std::string> Repos;
  bool DryRun = false;
  std::string Filename, SaveAs;
  std::vector<std::string> WithCertificates, WithRuntimeRepositories, WithRuntimeKeys;

  void AddFlags(cli::Command& cmd) {
    Interactive.AddFlags(cmd);
    Group.AddFlags(cmd, "The name or id of the parent location to apply build config.");
    auto& f = cmd.LocalFlags();
    f.StringArrayVar(&Repos, "repo", "", {},
                     "The name or id of the repo to apply build config. Supports wildcards (*, ?, [abc]). Can be "
                     "specified multiple times.");
    f.BoolVar(&DryRun, "dry-run", "", false,
              "Print the diff without applying changes. Exits with a non-zero code if changes would be made.");
    f.StringVar(&Filename, "file", "f", "", "The name of the file containing the build config.");
    f.StringVar(&SaveAs, "save-as", "", "",
                "Create a new repo with the edited configuration instead of updating the existing one.");
    addBuildInputFlags(cmd, &WithCertificates, &WithRuntimeRepositories, &WithRuntimeKeys);
  }

  // The refusals that need no connection.
  Status Check() const {
    // An empty --file counts as not given. Without this test an apply with no inputs would go on
    // to compare an empty document with the stored configuration.
    if (Filename.empty() && WithCertificates.empty() && WithRuntimeRepositories.empty() && WithRuntimeKeys.empty())
      return NewError(
          "at least one of --file, --with-certificates, --with-runtime-repositories, or --with-runtime-keys is "
          "required to apply a build configuration");
    // A new name can belong to one repository only. Two --repo flags are refused, and so is a
    // single "nginx*", even if it would match just one; no --repo at all is accepted, since the
    // prompt then yields one repository. applyBatch relies on this, as it receives no saveAs.
    if (!SaveAs.empty() && (Repos.size() > 1 || (Repos.size() == 1 && isWildcard(Repos[0]))))
      return NewError("--save-as cannot be used with multiple repos or wildcard patterns");
    return OkStatus();
  }
};

// The value on one line, as nlohmann's dump() writes it; an error when a
// string is not UTF-8.
Status printLine(const Interactive& in, const JSONValue& value) {
  std::string text, error;
  // The whole value is converted before anything is printed, so a string that cannot be written
  // leaves no partial JSON on the output.
  if (!value.DumpStrict(-1, text, error)) return NewError(error);
  in.PrintJSONText(text);
  return OkStatus();
}

}  // namespace

// Turns --repo values into repositories. No value or one plain value goes through validation or
// the picker; several values or a pattern are matched against one listing of the group. Results
// follow the order of the values, without repeats, and the list is never empty on success: each
// value either adds a match, was already covered, or leads to an error.
Result<std::vector<facade::Repo>> buildsImpl::resolveRepos(const Context& ctx, const std::string& groupID,
                                                           const std::vector<std::string>& values) {
  // The size test comes first, so values[0] is read only when it exists.
  if (values.size() <= 1 && (values.empty() || !isWildcard(values[0]))) {
    ZOLVA_ASSIGN_OR_RETURN(facade::Repo repo, in->Repo().ValidateOrSelect(ctx, "Which repo?", groupID,
                                                                          values.empty() ? "" : values[0], false));
    return std::vector<facade::Repo>{std::move(repo)};
  }
  facade::RepoListOptions listing;
  // Lists the direct children of the group, so patterns and multiple names do not reach
  // repositories in nested folders.
  listing.UIDP = facade::UIDPFilter{.ChildrenOf = groupID};
  Result<std::vector<facade::Repo>> listed = in->Clients->ListRepos(ctx, &listing);
  if (!listed.ok()) return zolverr::Proto(listed.error());
  // Both maps point into the listing, which must stay unchanged while they are used. emplace keeps
  // the first entry when two repositories share a name.
  std::map<std::string, const facade::Repo*> byName, byID;
  for (const facade::Repo& r : *listed) {
    byName.emplace(r.Name, &r);
    byID.emplace(r.ID, &r);
  }
  std::vector<facade::Repo> out;
  std::set<std::string> added;
  std::vector<std::string> missed;
  // Keyed by id, so overlapping values count once: with nginx and nginx-fips listed, --repo=nginx
  // --repo="nginx*" yields those two, not three. Without it a batch could update one repository
  // twice at the same time.
  auto add = [&](const facade::Repo& r) {
    if (added.insert(r.ID).second) out.push_back(r);
  };
  for (const std::string& value : values) {
    if (!isWildcard(value)) {
      const facade::Repo* hit = nullptr;
      // A name wins over an id when a value could be either.
      if (auto name = byName.find(value); name != byName.end()) hit = name->second;
      else if (auto id = byID.find(value); id != byID.end()) hit = id->second;
      if (hit) add(*hit);
      else missed.push_back(value);
      continue;
    }
    bool any = false;
    for (const facade::Repo& r : *listed) {
      // Patterns are tested against names, not ids. An empty optional means the pattern itself is
      // malformed, which is different from a pattern that does not match.
      std::optional<bool> matched = gopath::Match(value, r.Name);
      if (!matched)
        return Errorf("invalid wildcard pattern {} (supported syntax: * matches any string, ? matches one character, "
                      "[abc] matches a character class)",
                      gotext::Quote(value));
      if (*matched) {
        any = true;
        add(r);
      }
    }
    if (!any) return Errorf("no repos matched pattern {} (wildcard * is supported, e.g. \"nginx*\", \"*fips*\")",
                            gotext::Quote(value));
  }
  // Checked before returning, so one mistyped name stops the whole batch instead of updating the
  // repositories that were found.
  if (!missed.empty())
    return Errorf("repos not found under the selected group: {} (use \"zolva images repos list\" to see available repos)",
                  joined(missed));
  return out;
}

// Builds the configuration once, before any repository is compared, so an unreadable file,
// certificate or key fails with nothing changed. It keeps two forms of the same content: doc,
// which is used for the diff, and overlay, which is stored.
Status buildsImpl::Apply(const Context& ctx, const std::string& groupID, const std::vector<facade::Repo>& repos,
                         bool dryRun, const std::string& filename, const std::string& saveAs,
                         const std::vector<std::string>& certificates,
                         const std::vector<std::string>& runtimeRepositories,
                         const std::vector<std::string>& runtimeKeys) {
  // Stays empty when no file is named; the parser then gets an empty text, and the flags are
  // merged into the document that results.
  std::string text;
  if (!filename.empty()) {
    ZOLVA_ASSIGN_OR_RETURN(text, files::ReadBounded(filename, files::kMaxDocumentFileBytes, files::Confinement::OfNamed(filename)));
  }
  ZOLVA_ASSIGN_OR_RETURN(build::imageConfig doc, build::ParseBuildDocument(text));
  ZOLVA_RETURN_IF_ERROR(build::mergeCertificatesFromFiles(&doc, certificates));
  build::addRuntimeRepositories(&doc, runtimeRepositories);
  // Must follow the certificate and repository merges, because the overlay is derived from the
  // document as it stands here and later changes to doc do not reach it.
  facade::CustomOverlay overlay = build::overlayFromImageConfig(doc);
  ZOLVA_RETURN_IF_ERROR(build::validateCustomOverlay(&overlay));
  ZOLVA_ASSIGN_OR_RETURN(std::vector<build::RuntimeKeyringEntry> keys, build::loadRuntimeKeyringFrom(runtimeKeys));
  // Keys from the file and from --with-runtime-keys are combined, then brought to canonical form,
  // before either the overlay or the document receives them.
  std::vector<build::RuntimeKeyringEntry> merged = build::mergeRuntimeKeyring(doc.Image.Contents.RuntimeKeyring, keys);
  ZOLVA_RETURN_IF_ERROR(build::canonicalizeRuntimeKeyring(&merged));
  // The overlay was derived before the flag keys were merged, so its list is replaced as a whole;
  // appending would repeat any keys that came from the file.
  overlay.Contents->RuntimeKeyring.clear();
  for (const auto& k : merged) overlay.Contents->RuntimeKeyring.push_back({k.Name, k.Content});
  // The plan compares documents: the document takes the keys as stored.
  doc.Image.Contents.RuntimeKeyring = merged;
  // The number of resolved repositories decides, not the number of flags: a pattern that matches
  // one repository takes the single path, with its prompt and messages.
  if (repos.size() == 1) return applySingle(ctx, groupID, repos[0], doc, overlay, dryRun, saveAs);
  return applyBatch(ctx, repos, doc, overlay, dryRun);
}

// Prints the plan for one repository, then decides in a fixed order: no changes ends with success,
// a dry run ends with exit code 1, and only then is the user asked. A declined prompt is also a
// success and stores nothing.
Status buildsImpl::applySingle(const Context& ctx, const std::string& groupID, const facade::Repo& repo,
                               const build::imageConfig& doc, const facade::CustomOverlay& overlay, bool dryRun,
                               const std::string& saveAs) {
  // Applies when the stored record itself will be updated. With --save-as the result goes to a new
  // repository, so unknown values in the old one do not block it.
  if (saveAs.empty()) ZOLVA_RETURN_IF_ERROR(build::checkStoredEnumsKnown(repo.CustomOverlay ? &*repo.CustomOverlay : nullptr));
  build::ImageConfigDiffResult plan = build::diffBuildManifest(build::overlayToImageConfig(repo.CustomOverlay), doc);
  // In JSON mode the diff is printed even when it holds no changes, so a reader of the output gets
  // one document either way.
  if (in->OutputFormat == "json") {
    ZOLVA_RETURN_IF_ERROR(printLine(*in, build::DiffJSON(plan)));
  } else if (!plan.HasChanges()) {
    in->Printf("No changes detected in build config for {}\n", clean(repo.Name));
  } else {
    ZOLVA_RETURN_IF_ERROR(build::Format(plan, in->Out, true));
  }
  if (!plan.HasChanges()) return OkStatus();
  if (dryRun) return zolverr::Exit(1);
  std::string message = saveAs.empty()
                            ? fmt::format("Applying modified build config to {}", clean(repo.Name))
                            : fmt::format("Saving modified build config of {} as {}", clean(repo.Name), clean(saveAs));
  if (!in->AssumeYes()) {
    ZOLVA_ASSIGN_OR_RETURN(bool yes, in->ConfirmationPromptCustom(message, kDefaultQuestion, "no", kPromptAttempts));
    if (!yes) return OkStatus();
  }
  // The key is true for a new repository and false for an update. Both entries have to exist,
  // because operator[] on a missing key would create an empty function, and calling that throws.
  return finalizers(ctx, groupID, buildTarget(repo, overlay, saveAs))[!saveAs.empty()]();
}

// Diffs all repositories before the first store, so that one confirmation covers the whole set.
// Repositories without changes are dropped early and appear neither in the count nor in the
// summary.
Status buildsImpl::applyBatch(const Context& ctx, const std::vector<facade::Repo>& repos,
                              const build::imageConfig& doc, const facade::CustomOverlay& overlay, bool dryRun) {
  // A separate pass over all repositories, including those that will turn out unchanged: one with
  // unknown stored values refuses the batch before any diff is printed.
  for (const facade::Repo& repo : repos) {
    Status known = build::checkStoredEnumsKnown(repo.CustomOverlay ? &*repo.CustomOverlay : nullptr);
    if (!known.ok()) return WrapText(known.error(), fmt::format("{}: {}", clean(repo.Name), known.error().Message()));
  }
  const bool json = in->OutputFormat == "json";
  JSONValue diffs;  // null until a repository changes
  // Points into the caller's repos, which must outlive the tasks below.
  std::vector<const facade::Repo*> changed;
  for (const facade::Repo& repo : repos) {
    build::ImageConfigDiffResult plan = build::diffBuildManifest(build::overlayToImageConfig(repo.CustomOverlay), doc);
    if (!plan.HasChanges()) {
      if (!json) in->Printf("No changes detected in build config for {}\n", clean(repo.Name));
      continue;
    }
    changed.push_back(&repo);
    if (json) {
      diffs.push_back(JSONValue::Object({{"repo", repo.Name}, {"diff", build::DiffJSON(plan)}}));
    } else {
      in->Printf("--- {} ---\n", clean(repo.Name));
      ZOLVA_RETURN_IF_ERROR(build::Format(plan, in->Out, true));
    }
  }
  // All diffs go out as one array on one line, or as null when no repository changed.
  if (json) ZOLVA_RETURN_IF_ERROR(printLine(*in, diffs));
  if (changed.empty()) {
    if (!json) in->Print("No changes detected in any repos.\n");
    return OkStatus();
  }
  // Placed after the diffs and before the prompt, so a dry run shows the full plan, asks nothing
  // and still signals drift through its exit code.
  if (dryRun) {
    if (!json) in->Printf("{} repo(s) would be updated.\n", changed.size());
    return zolverr::Exit(1);
  }
  if (!in->AssumeYes()) {
    ZOLVA_ASSIGN_OR_RETURN(bool yes, in->ConfirmationPromptCustom(
                                         fmt::format("Apply modified build config to {} repo(s)?", changed.size()),
                                         kDefaultQuestion, "no", kPromptAttempts));
    if (!yes) return OkStatus();
  }
  // Sized before the tasks start, so each task writes only its own slot and the vector never
  // reallocates under them; that is why no lock is needed. The summary also keeps the order of the
  // diffs.
  std::vector<applyResult> results(changed.size());
  {
    // The block ends the group's lifetime before the results are read.
    TaskGroup group(ctx, kConcurrentUpdates);
    for (size_t i = 0; i < changed.size(); ++i) {
      group.Go([this, i, &changed, &results, &overlay](const Context& task) -> Error {
        const facade::Repo& repo = *changed[i];
        // Uses the task's context rather than the outer one. The parent id can stay empty because
        // only the update entry is called, never the one that creates a repository.
        Status stored = finalizers(task, "", buildTarget(repo, overlay, ""))[false]();
        // A failure is recorded here while the task itself reports success, so the error reaches
        // the summary under its repository's name instead of going to the group.
        results[i] = {repo.Name, stored.ok() ? Error() : stored.error()};
        return Error();
      });
    }
    (void)group.Wait();
  }
  int failed = 0;
  in->Print("\nResults:\n");
  for (const applyResult& r : results) {
    if (r.err) {
      ++failed;
      in->Printf("  [FAIL] {}: {}\n", clean(r.name), r.err.Message());
    } else {
      in->Printf("  [OK]   {}\n", clean(r.name));
    }
  }
  // With five changed repositories and two failures this prints "3/5 repos updated successfully.",
  // and the command then fails with "2 of 5 repos failed to update". The successful updates stay
  // in place.
  in->Printf("\n{}/{} repos updated successfully.\n", results.size() - failed, results.size());
  if (failed > 0) return Errorf("{} of {} repos failed to update", failed, results.size());
  return OkStatus();
}

// Wires the command. The closures hold s and o by shared_ptr, which keeps the flag targets and the
// shared state alive after this function returns.
std::unique_ptr<cli::Command> BuildsApply() {
  auto s = std::make_shared<buildsImpl>();
  auto o = std::make_shared<BuildApplyOption>();
  auto cmd = std::make_unique<cli::Command>("apply", "Apply a build config");
  cmd->long_help = buildLongHelp(kApplyIntroduction);
  cmd->example = kApplyExamples;
  // The flag check runs ahead of the shared pre-run, so a wrong combination is reported without
  // setting up clients.
  cmd->pre_run = [s, o, prepare = buildsPreRun(s)](cli::Command& c, const cli::Args& args) -> Status {
    ZOLVA_RETURN_IF_ERROR(o->Check());
    return prepare(c, args);
  };
  cmd->run = [s, o](cli::Command& c, const cli::Args&) -> Status {
    // Has to precede Apply, which asks AssumeYes to decide whether to prompt.
    s->in->SetAssumeYes(o->Interactive.AssumeYes);
    // Completes the group option before its Parent is read on the next lines.
    o->Group.Complete(c);
    const Context& ctx = c.GetContext();
    ZOLVA_ASSIGN_OR_RETURN(facade::Group group, s->in->Group().ValidateOrSelect(ctx, "Which group?", o->Group.Parent));
    ZOLVA_ASSIGN_OR_RETURN(std::vector<facade::Repo> repos, s->resolveRepos(ctx, group.ID, o->Repos));
    return s->Apply(ctx, group.ID, repos, o->DryRun, o->Filename, o->SaveAs, o->WithCertificates,
                    o->WithRuntimeRepositories, o->WithRuntimeKeys);
  };
  o->AddFlags(*cmd);
  return cmd;
}

}  // namespace zolva::commands::images
