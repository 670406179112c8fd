/*
 * Gives the skills commands their registry access, folder lookup, client set-up and table output.
 * Registry reads alternate between the caller's token and anonymous access, and turn to the other
 * when the registry refuses the first. When a fetch by Ref still fails, fetchSkillRef looks for a
 * more helpful message, first among the published tags and then among the folders; an empty Error
 * means there is no hint. Registry reads set the Impl's Audience to the registry host and leave it
 * there, so code that next wants an API token must set it back.
 */
#include "commands/skills/skills_helpers.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include <fmt/format.h>

#include "base/gotext.h"
#include "base/sanitize.h"
#include "cmdkit/group_picker.h"
#include "cmdkit/legal_terms.h"
#include "frame/table.h"
#include "frame/util.h"
#include "frame/zolverr.h"
#include "oci/errors.h"
#include "platform/facade/facade.h"
#include "primitives/auth/token.h"
#include "signin/tokens/narrowed.h"

namespace zolva::commands::skills {

namespace facade = platform::facade;
using ::zolva::skills::Ref;

namespace {

Result<oci::ImagePtr> fetchWith(const oci::Reference& ref, const oci::remote::Options& opts) {
  return oci::remote::Image(ref, opts);
}

}  // namespace

// An exact match. For these organizations folderRefHint tries to look folders up under the public
// puller identity.
bool isPublicSkillsOrg(std::string_view org) { return org == "zolvane" || org == "public"; }

// Only the exact text true switches this on; 1, TRUE and an unset variable leave it off. The
// environment is read again on each call.
bool skillsInsecure() {
  const char* v = std::getenv("ZOLVA_SKILLS_INSECURE");
  return v && std::string_view(v) == "true";
}

// Cuts the value at its first slash once outer slashes are gone: /acme/team/tools/ gives org acme
// and folderPath team/tools. Plain acme leaves folderPath empty, and a value made only of slashes
// leaves both empty without an error.
Result<GroupSplit> splitSkillsGroup(std::string_view group) {
  while (!group.empty() && group.front() == '/') group.remove_prefix(1);
  while (!group.empty() && group.back() == '/') group.remove_suffix(1);
  GroupSplit out;
  size_t slash = group.find('/');
  out.org = std::string(group.substr(0, slash));
  if (slash == std::string_view::npos) return out;
  out.folderPath = std::string(group.substr(slash + 1));
  // For acme//team the rest is /team, whose first segment is empty, so it is refused.
  for (const std::string& segment : gotext::Split(out.folderPath, "/")) {
    if (segment.empty()) return NewError("--group folder segments must be non-empty (no doubled slashes)");
  }
  return out;
}

// An empty Registry stands for the skills host, the only one the calling command supports; verb
// names that command in the message.
Status requireSkillsNamespace(std::string_view verb, const Ref& ref) {
  if (ref.Registry.empty()) return OkStatus();
  return Errorf("skills {} does not support {} references (only {})", verb, ref.Registry, ::zolva::skills::Host());
}

// The token serves as the password of basic credentials under the fixed user name _token, for the
// given host.
oci::KeychainPtr registryHostKeychain(std::string host, std::string token) {
  return oci::NewHostKeychain(std::move(host), oci::Basic("_token", std::move(token)));
}

bool isRegistryAuthError(const Error& err) { return oci::IsAuthError(err); }

// Either sign is enough, so a bare 404 without a diagnostic code also counts as a missing
// manifest.
bool isManifestNotFound(const Error& err) {
  return oci::HasDiagnostic(err, "MANIFEST_UNKNOWN") || oci::IsStatus(err, 404);
}

// Returns the options that worked along with the image, so that later reads can use the same
// access. The token goes first, and anonymous access is the fallback.
Result<FetchedSkill> fetchSkillImageWithOptions(const Context& ctx, Impl& impl, const oci::Reference& ref) {
  impl.Audience = ref.RegistryStr();
  oci::remote::Options anonymous = {oci::remote::WithAuth(oci::Anonymous()), oci::remote::WithContext(ctx)};
  Result<std::string> token = impl.GetToken(ctx);
  if (!token.ok()) {
    // Having no token is not yet a failure, since a public skill can be read without one.
    Result<oci::ImagePtr> img = fetchWith(ref, anonymous);
    if (img.ok()) return FetchedSkill{*img, anonymous};
    // Without a token a refusal most likely means the token was needed.
    if (isRegistryAuthError(img.error())) return token.error();
    // Another error, such as a missing manifest, concerns the reference itself and tells the user
    // more than the missing token would.
    return img.error();
  }
  oci::remote::Options withToken = {
      oci::remote::WithAuthFromKeychain(registryHostKeychain(ref.RegistryStr(), *token)),
      oci::remote::WithContext(ctx)};
  Result<oci::ImagePtr> img = fetchWith(ref, withToken);
  if (img.ok()) return FetchedSkill{*img, withToken};
  // Only a refusal justifies a second attempt, because dropping the token would not cure any other
  // failure.
  if (!isRegistryAuthError(img.error())) return img.error();
  Result<oci::ImagePtr> again = fetchWith(ref, anonymous);
  if (!again.ok()) return again.error();
  return FetchedSkill{*again, anonymous};
}

Result<FetchedRef> fetchSkillRef(const Context& ctx, Impl& impl, const Ref& ref, std::string_view failure) {
  oci::ParseOptions po;
  po.insecure = skillsInsecure();
  Result<oci::Reference> full = oci::ParseReference(ref.FullRef(), po);
  if (!full.ok()) return Wrap(full.error(), "parsing OCI reference");
  Result<FetchedSkill> fetched = fetchSkillImageWithOptions(ctx, impl, *full);
  if (!fetched.ok()) {
    // The two hints do not compete: the first acts on a missing manifest, the second on a refusal,
    // and each returns before making calls of its own when the error is not of its kind.
    if (Error e = tagNotFoundError(ctx, impl, full->Context(), ref, fetched.error())) return e;
    if (Error e = folderRefHint(ctx, impl, fetched.error(), ref)) return e;
    return Wrap(fetched.error(), failure);
  }
  return FetchedRef{*full, *fetched};
}

Result<std::vector<std::string>> listSkillTags(const Context& ctx, Impl& impl, const oci::Repository& repo) {
  impl.Audience = repo.registry.host;
  auto anonymous = [&]() {
    return oci::remote::List(repo, {oci::remote::WithAuth(oci::Anonymous()), oci::remote::WithContext(ctx)});
  };
  auto authenticated = [&]() -> Result<std::vector<std::string>> {
    Result<std::string> token = impl.GetToken(ctx);
    if (!token.ok()) return Wrap(token.error(), "getting auth token");
    return oci::remote::List(repo, {oci::remote::WithAuthFromKeychain(registryHostKeychain(repo.registry.host, *token)),
                                    oci::remote::WithContext(ctx)});
  };
  // Starts with the token only when RemainingLife reports time left for this audience. Otherwise a
  // public listing can succeed without obtaining a token.
  bool tokenFirst = ::zolva::token::RemainingLife(impl.tokenKind, impl.Audience, std::chrono::seconds(30)).count() > 0;
  Result<std::vector<std::string>> first = tokenFirst ? authenticated() : anonymous();
  // The other way is tried once, and only after a refusal; other errors return as they are.
  if (first.ok() || !isRegistryAuthError(first.error())) return first;
  return tokenFirst ? anonymous() : authenticated();
}

Error tagNotFoundError(const Context& ctx, Impl& impl, const oci::Repository& repo, const Ref& ref,
                       const Error& fetchErr) {
  // A reference by digest has no tag to correct.
  if (!ref.Digest.empty() || !isManifestNotFound(fetchErr)) return Error();
  Result<std::vector<std::string>> tags = listSkillTags(ctx, impl, repo);
  // A hint is optional, so a failed or empty listing yields none and the caller reports the
  // original fetch error.
  if (!tags.ok() || tags->empty()) return Error();
  std::vector<std::string> sorted = *tags;
  // Text order, not version order: 1.10.0 comes before 1.9.0.
  std::sort(sorted.begin(), sorted.end());
  return Errorf("no {} tag for {}; published versions: {}", gotext::Quote(ref.Tag), ref.Name(),
                gotext::Join(sorted, ", "));
}

// Finds the child of parent with this name and returns its ID. Nothing found is an empty string,
// which callers must test separately from an error.
Result<std::string> folderViaGroups(const Context& ctx, facade::Clients& clients, const std::string& parent,
                                    const std::string& name) {
  facade::GroupListOptions o;
  o.UIDP.emplace().ChildrenOf = parent;
  o.Name = name;
  Result<std::vector<facade::Group>> groups = clients.ListGroups(ctx, &o);
  if (!groups.ok()) return zolverr::Proto(groups.error());
  for (const facade::Group& g : *groups) {
    if (g.Name == name) return g.ID;
  }
  return std::string();
}

// Walks from the organization to its child group called skills and then through each element of
// ref.Path. A failed lookup and a missing folder both return the default record, which suffices
// because the answer only shapes an error message.
FolderLookup resolveSkillFolder(const Context& ctx, facade::Clients& clients, const Ref& ref) {
  facade::GroupListOptions roots;
  roots.UIDP.emplace().InRoot = true;
  roots.Name = ref.Org;
  Result<std::vector<facade::Group>> orgs = clients.ListGroups(ctx, &roots);
  if (!orgs.ok() || orgs->empty()) return {};
  Result<std::string> current = folderViaGroups(ctx, clients, orgs->front().ID, "skills");
  if (!current.ok() || current->empty()) return {};
  std::string folder = *current;
  for (const std::string& element : ref.Path) {
    Result<std::string> child = folderViaGroups(ctx, clients, folder, element);
    if (!child.ok() || child->empty()) return {};
    folder = *child;
  }
  FolderLookup out;
  out.isFolder = true;
  facade::RepoListOptions ro;
  ro.UIDP.emplace().ChildrenOf = folder;
  Result<std::vector<facade::Repo>> repos = clients.ListRepos(ctx, &ro);
  // The repository name serves only as an example in the hint, so a failed listing still leaves
  // isFolder true.
  if (repos.ok() && !repos->empty()) out.repoName = repos->front().Name;
  return out;
}

Error folderRefHint(const Context& ctx, Impl& impl, const Error& fetchErr, const Ref& ref) {
  if (!isRegistryAuthError(fetchErr) || !ref.Registry.empty()) return Error();
  // The Impl may have come from clientlessInteractive, so clients are created only once a hint
  // needs them.
  if (!impl.Clients) impl.InitClientsOrDie(ctx, *impl.In, impl.Out, impl.Err);
  // A copy, because assumePublicPuller replaces the Impl it is given and the caller must keep its
  // own identity. Its status can be ignored: on failure lookup still holds the caller's clients.
  std::unique_ptr<Impl> lookup = std::make_unique<Impl>(impl);
  if (isPublicSkillsOrg(ref.Org)) (void)assumePublicPuller(ctx, lookup);
  if (!lookup->Clients) return Error();
  FolderLookup found = resolveSkillFolder(ctx, *lookup->Clients, ref);
  if (!found.isFolder) return Error();
  std::string host = ::zolva::skills::Host(), name = ref.Name();
  std::string repo = found.repoName.empty() ? "<name>" : found.repoName;
  return Errorf(
      "No skill at {}/{}: {} is a folder, not a skill.\n\nReference a skill by its full org/owner/name path, e.g.:\n"
      "  {}/{}/{}\n\nRun `zolva skills list --group {}` to see available skills.",
      host, name, gotext::Quote(ref.Leaf()), host, name, repo, name);
}

std::unique_ptr<Interactive> orgsOnlyInteractive(cli::Command& cmd, const std::vector<std::string>& formats) {
  std::unique_ptr<Interactive> impl = clientlessInteractive(cmd, formats);
  loadOrgsOnlyClients(cmd, *impl);
  return impl;
}

// Lets a command work locally first and add clients later through loadOrgsOnlyClients. An empty
// formats list leaves the default formats in place.
std::unique_ptr<Interactive> clientlessInteractive(cli::Command& cmd, const std::vector<std::string>& formats) {
  auto impl = std::make_unique<Interactive>(NewImpl(cmd.GetContext(), cmd.InOrStdin(), cmd.OutOrStdout(), cmd.ErrOrStderr()));
  if (!formats.empty()) impl->setFormats(formats);
  return impl;
}

void loadOrgsOnlyClients(cli::Command& cmd, Interactive& impl) {
  impl.InitClientsOrDie(cmd.GetContext(), cmd.InOrStdin(), cmd.OutOrStdout(), cmd.ErrOrStderr());
  impl.Group().SetShowOrgsOnly(true);
}

Status printFieldTable(const Impl& impl, const std::vector<std::pair<std::string, std::string>>& rows) {
  // The terminal width less 20, but at least 40: 100 columns give 80, while 50 give 40 and not 30.
  int width = std::max(impl.TermWidth() - 20, 40);
  auto t = table::CreateStandardTable({"Field", "Value"}, impl.Out, {table::WithStringer(table::SoftWrap({"Value"}, width))});
  for (const auto& [field, value] : rows) {
    t->AppendValue(table::WrappedRow{{"Field", "Value"}, {{"Field", field}, {"Value", style::SanitizeStripNewlines(value)}}});
  }
  t->Render();
  return OkStatus();
}

// Replaces impl with one that acts as the public puller. Where no such identity exists it returns
// OK and leaves impl as it was, so OK does not prove that the switch happened.
Status assumePublicPuller(const Context& ctx, std::unique_ptr<Impl>& impl) {
  Result<std::string> token = tokens::getPublicPullerToken(ctx, *impl);
  if (!token.ok()) {
    if (Is(token.error(), tokens::errNoPublicPullerIdentity())) return OkStatus();
    return token.error();
  }
  auto puller = std::make_unique<Impl>(NewImplWithClientsOrDie(ctx, *impl->In, impl->Out, impl->Err,
                                                               {WithTokenKind(::zolva::token::kPublicPuller)}));
  // Format and audience are not passed to the new Impl's constructor call, so they are copied
  // over, and this must precede the move that destroys the old one.
  puller->OutputFormat = impl->OutputFormat;
  puller->Audience = impl->Audience;
  impl = std::move(puller);
  return OkStatus();
}

Status acceptTermsOnTerminal(const Context& ctx, Impl& impl, const std::string& orgID) {
  // Without a terminal nobody could answer, so the prompt is skipped and the command continues.
  if (!util::IsTTY()) return OkStatus();
  ZOLVA_ASSIGN_OR_RETURN(legalterms::TermsClient terms, legalterms::V2TermsClient(impl));
  return legalterms::promptSkillsTerms(ctx, terms, orgID);
}

}  // namespace zolva::commands::skills
