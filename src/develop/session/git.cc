/*
 * Turns checkout facts into messages for the plane and picks sessions by what the user typed.
 * BaseHint and Identity ask git and give an empty Held when there is nothing to send. Label builds
 * the shown name from the session's repository owner, and Match compares handles against that same
 * label, so a name copied from a listing finds its session again.
 */
#include "develop/session/git.h"

#include "base/gotext.h"
#include "develop/forwarding/catalog.h"
#include "platform/sandbox/sessions.h"
#include "sandbox/runtime/session/v1/session.pb.h"

namespace zolva::develop {

Held<sv1::WorkspaceBaseHint> BaseHint(const Git& git, const Context& ctx, const std::string& dir,
                                      const std::string& remote, const std::string& repository) {
  std::vector<std::string> commits = git.BaseCommits(ctx, dir, remote, repository);
  if (commits.empty()) return std::nullopt;
  sv1::WorkspaceBaseHint hint;
  auto* r = hint.add_remotes();
  r->set_repository(repository);
  for (const std::string& c : commits) r->add_commits(c);
  return hint;
}

Held<sv1::GitIdentity> Identity(const Git& git, const Context& ctx, const std::string& dir) {
  // A value git does not give and one that fails validation both become empty. One usable value of
  // the two is enough for an identity; the other is then sent empty.
  auto value = [&](const std::string& key) -> std::string {
    auto out = dir.empty() ? git.Output(ctx, "", {"config", "--global", "--get", key})
                           : git.Output(ctx, dir, {"config", "--get", key});
    if (!out || !platform::sandbox::ValidateGitIdentityValue(*out).ok()) return "";
    return *out;
  };
  std::string name = value("user.name"), email = value("user.email");
  if (name.empty() && email.empty()) return std::nullopt;
  sv1::GitIdentity id;
  id.set_name(name);
  id.set_email(email);
  return id;
}

namespace {

// The GitHub owner of the session's repository, or empty.
std::string githubOwner(const sv1::Session& session) {
  // A repository that does not normalize or does not parse as a GitHub one gives no owner, and
  // Label then falls back to the display name alone.
  auto repo = NormalizeRepo(forwarding::SessionRepository(session));
  if (!repo) return "";
  auto parsed = forwarding::Catalog::Default().ParseGitHubRepo(*repo);
  return parsed ? parsed->owner : "";
}

bool equalFold(const std::string& a, const std::string& b) { return gotext::ToLower(a) == gotext::ToLower(b); }

}  // namespace

std::string Label(const sv1::Session& session) {
  if (session.display_name().empty()) return session.name();
  std::string owner = githubOwner(session);
  return owner.empty() ? session.display_name() : owner + "/" + session.display_name();
}

std::vector<sv1::Session> Match(const std::vector<sv1::Session>& sessions, const Ref& ref) {
  std::vector<sv1::Session> out;
  auto keep = [&](auto pred) {
    for (const sv1::Session& s : sessions)
      if (pred(s)) out.push_back(s);
  };
  switch (ref.Kind) {
    case Kind::Handle:
      keep([&](const sv1::Session& s) {
        return !s.display_name().empty() && (equalFold(s.display_name(), ref.Handle) || equalFold(Label(s), ref.Handle));
      });
      // Ids are tried only when no name matched. The slash before the handle makes the suffix a
      // whole last segment: "42" finds a name ending in "/42" but not one ending in "/142".
      if (out.empty())
        keep([&](const sv1::Session& s) {
          return s.short_id() == ref.Handle || s.name() == ref.Handle || gotext::HasSuffix(s.name(), "/" + ref.Handle);
        });
      break;
    case Kind::Repository:
      keep([&](const sv1::Session& s) {
        if (!s.has_source() && !s.has_inline_config()) return false;
        // The source's repository is used when both are present. Only this side is normalized
        // here, so ref.Repository must already be in normalized form.
        auto repo = NormalizeRepo(s.has_source() ? s.source().repository() : s.inline_config().repository());
        return repo && *repo == ref.Repository;
      });
      break;
    case Kind::Directory:
      keep([&](const sv1::Session& s) {
        // An empty label matches nothing; without this check it would match every workspace that
        // has no label.
        return !ref.Label.empty() && s.has_workspace() && s.workspace().label() == ref.Label;
      });
      break;
  }
  return out;
}

// Renaming "acme/old" to "x/new" gives "acme/new", as the owner part of the request is dropped;
// renaming plain "old" the same way gives "new".
std::string RenameTarget(const std::string& current, const std::string& requested) {
  std::string last = requested.substr(requested.rfind('/') == std::string::npos ? 0 : requested.rfind('/') + 1);
  size_t slash = current.find('/');
  if (slash == std::string::npos) return last;
  return current.substr(0, slash) + "/" + last;
}

}  // namespace zolva::develop
