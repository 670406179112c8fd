// The environment document a new session is compiled from: --env, the
// tree's own configuration, the built-in default or one the plane generates
// from the workspace; nothing is ever written into the user's tree.
#include "base/gotext.h"
#include "commands/develop/develop.h"
#include "develop/client/envdoc.h"

namespace zolva::commands::develop {
namespace {

// Picks the environment document for a new session and describes it for the terminal, in a
// sessionDocument that the create code copies into its request. ParseEnvChoice sorts --env into a
// file, the default, generation or no choice, and the repository and directory forms each answer
// those in their own way. Authored documents pass through as read; default and generated ones are
// marked as synthesized. The lead is a fragment of the creating line and the note is printed after
// creation, so their wording must fit those places.
constexpr char kSessionDocument[] = "/etc/zolvane/session.yaml";
constexpr char kOwnDocuments[] = ".zolvane/develop.yaml or .zolvane/ci.yaml";
// Text for a message only. Nothing here derives it from the default document, so a change to that
// document's packages must be repeated by hand.
constexpr char kDefaultPackages[] =
    "bash, coreutils, make, curl, git, apk-tools, claude, gh, jq, ripgrep, less, vim, google-cloud-sdk, zolva";

std::string readOnlyNote(const std::string& word) {
  return fmt::format("{}: the {} environment, read-only in the session; your tree is left as it is", kSessionDocument,
                     word);
}

}  // namespace

// Maps the --with hosts to guest packages in the order given. Hosts with no package are skipped,
// and two hosts that share one package yield it once.
std::vector<std::string> developImpl::toolPackages() const {
  std::vector<std::string> out;
  for (const std::string& host : with.hosts) {
    std::string pkg = forwarding::Catalog::Default().GuestPackageFor(host);
    if (!pkg.empty() && std::find(out.begin(), out.end(), pkg) == out.end()) out.push_back(pkg);
  }
  return out;
}

// Depends on the with member, so the same --env default gives a different document when --with
// brings tools.
Result<std::string> developImpl::defaultDoc() const {
  std::vector<std::string> pkgs = toolPackages();
  if (pkgs.empty()) return detect::DefaultDocument();
  return detect::DefaultDocumentWith(pkgs);
}

// Calls toolPackages again, as defaultDoc did, so the note names just what was added; use it only
// on a document from defaultDoc. An existing note keeps its place and the new line goes below it.
sessionDocument developImpl::withToolNote(sessionDocument doc) const {
  std::vector<std::string> pkgs = toolPackages();
  if (pkgs.empty()) return doc;
  std::string line = fmt::format("{}: added to the environment, so the session has a CLI for that credential",
                                 gotext::Join(pkgs, ", "));
  doc.note = doc.note.empty() ? line : doc.note + "\n" + line;
  return doc;
}

// The user hears one of two things: a warning when the tree has a configuration being passed over,
// or a note on where the read-only document sits when it has none.
sessionDocument developImpl::generated(const std::string& ownPath, const std::string& word, std::string bytes,
                                       const dv::Ref& ref) {
  sessionDocument doc;
  doc.document = std::move(bytes);
  doc.provenance = dv::kSynthesizedProvenance;
  doc.lead = "the " + word + " environment";
  if (!ownPath.empty()) {
    Warnf("{} has its own {}; --env {} compiles the {} environment instead, and writes nothing over it\n",
          clean(ref.Dir), clean(ownPath), word, word);
  } else {
    doc.note = readOnlyNote(word);
  }
  return doc;
}

// Leaves the document empty and offers the default only as a fallback. That offer is made in
// interactive use and for the develop job or no named check; another check, or a default that
// cannot be built, goes without.
sessionDocument developImpl::repositoryFallback() {
  sessionDocument doc;
  if (interactive() && (opts->Check.empty() || opts->Check == "develop")) {
    if (auto d = defaultDoc(); d.ok()) doc.fallback = *d;
  }
  return doc;
}

// Leads start with a space here, because the repository form's creating line has no word before
// them. With no --env the request carries no document, just the possible fallback.
Result<sessionDocument> developImpl::repositoryDocument(const Context&, const dv::Ref& ref) {
  ZOLVA_ASSIGN_OR_RETURN(std::string choice, dv::ParseEnvChoice(opts->Env));
  if (choice == "path") {
    std::string path = dv::ResolveConfigPath(opts->Env);
    sessionDocument doc;
    ZOLVA_ASSIGN_OR_RETURN(doc.document, dv::readDocument(path, "--env " + path));
    doc.provenance = dv::kAuthoredProvenance;
    doc.lead = " from " + clean(path);
    return doc;
  }
  if (choice == "default") {
    ZOLVA_ASSIGN_OR_RETURN(std::string bytes, defaultDoc());
    sessionDocument doc = withToolNote(generated("", "default", std::move(bytes), ref));
    doc.lead = " on " + doc.lead;
    return doc;
  }
  if (choice == "generate") {
    return NewError(
        "--env generate is directory-form only for now; generating from a repository URL (a server-side checkout) is "
        "a follow-up. Clone the repository and run 'zolva develop <dir> --env generate', or use --env default or "
        "--env FILE");
  }
  return repositoryFallback();
}

// Reached only when the directory has no configuration and --env made no choice. A person at a
// terminal gets the default with a notice; a script gets an error, so that it must choose
// explicitly.
Result<std::string> developImpl::chooseEnvironment(const dv::Ref& ref) {
  if (!interactive()) {
    return zolva::Errorf(
        "no environment config in {} (no {}); pass --env generate to synthesize one from the repository, --env "
        "default to open it on the default environment, --env <file> to compile a document of your own, or draft one "
        "from its GitHub Actions workflows with 'zolva checks migrate'",
        clean(ref.Dir), kOwnDocuments);
  }
  Infof("No {} in {}; opening on the default environment ({}). Pass --env generate to synthesize one from the "
        "repository, or --env <file> for your own.\n",
        kOwnDocuments, clean(ref.Dir), kDefaultPackages);
  return std::string("default");
}

// Leads have no leading space here, since the creating line already says "from". A file given with
// --env wins over the tree's own configuration, which wins over the default.
Result<sessionDocument> developImpl::directoryDocument(const Context& ctx, const dv::Ref& ref) {
  ZOLVA_ASSIGN_OR_RETURN(std::string choice, dv::ParseEnvChoice(opts->Env));
  if (choice == "path") {
    std::string path = dv::ResolveConfigPath(opts->Env);
    sessionDocument doc;
    ZOLVA_ASSIGN_OR_RETURN(doc.document, dv::readDocument(path, "--env " + path));
    doc.provenance = dv::kAuthoredProvenance;
    doc.lead = clean(path);
    return doc;
  }
  std::string own;
  if (choice == "default" || choice == "generate") {
    // With an explicit choice only the path of the tree's configuration is wanted, to say that it
    // is being passed over.
    own = dv::DirectoryConfigPath(ref.Label, opts->Check);
  } else {
    ZOLVA_ASSIGN_OR_RETURN(dv::DirectoryConfig found, dv::ReadDirectoryConfig(ref.Label, opts->Check));
    if (!found.Path.empty()) {
      sessionDocument doc;
      doc.document = std::move(found.Document);
      doc.provenance = dv::kAuthoredProvenance;
      doc.lead = "its own " + clean(found.Path);
      return doc;
    }
    // own is still empty on this path, so the default that follows brings the read-only note and
    // not the warning.
    ZOLVA_ASSIGN_OR_RETURN(choice, chooseEnvironment(ref));
  }
  if (choice == "generate") return generateDocument(ctx, own, ref);
  ZOLVA_ASSIGN_OR_RETURN(std::string bytes, defaultDoc());
  return withToolNote(generated(own, "default", std::move(bytes), ref));
}

// Follows the same rule as generated: warn if the tree has its own configuration, otherwise add
// the note. No tool note is added, because the --with packages go only into the default document.
Result<sessionDocument> developImpl::generateDocument(const Context& ctx, const std::string& own, const dv::Ref& ref) {
  if (!own.empty()) {
    Warnf("{} has its own {}; --env generate synthesizes a new environment instead, and writes nothing over it\n",
          clean(ref.Dir), clean(own));
  }
  Infof("Generating an environment for {} from its workspace …\n", clean(ref.Dir));
  ZOLVA_ASSIGN_OR_RETURN(dv::GeneratedEnvironment made,
                         sessions->GenerateEnvironment(ctx, ref, git, [this](const dv::GenerateProgress& p) {
                           Infof("  {}\n", clean(p.Message));
                         }));
  // An empty job name is shown as develop.
  Infof("Generated an environment: {} packages locked for the {} job.\n", made.LockedPackageCount,
        made.Job.empty() ? std::string("develop") : clean(made.Job));
  sessionDocument doc;
  doc.document = std::move(made.Document);
  doc.provenance = dv::kSynthesizedProvenance;
  doc.lead = "the generated environment";
  if (own.empty()) doc.note = readOnlyNote("generated");
  return doc;
}

}  // namespace zolva::commands::develop
