// From the develop argument to one session: the argument read as a session,
// a repository or a directory, the user's sessions matched against it, and
// then a reattach, a pick among several, a creation or a refusal.
#include <sys/stat.h>

#include <sstream>

#include "base/gotext.h"
#include "commands/develop/develop.h"
#include "develop/client/envdoc.h"
#include "develop/client/describe.h"
#include "develop/forwarding/catalog.h"
#include "develop/workspace/workspace.h"
#include "base/sanitize.h"
#include "frame/zolverr.h"

namespace zolva::commands::develop {

// Turns the develop argument into one session and attaches to it. Open checks the options, parses
// the argument into a Ref, matches it against the user's sessions, and then creates, picks or
// refuses; resolveOne is the shorter path that only finds a session, without creating or
// attaching. Parsing leaves state on the object, such as `with`, `startIn` and `vouched`, so the
// order of the steps matters. Creation and widening go through the hooks in seams(), which are
// tested before they are called.
developImpl::developImpl(const Impl& impl) : Interactive(impl) {}
developImpl::~developImpl() = default;

bool live(const sv1::Session& s) { return dv::Live(s); }
namespace {

// The first new-session flag given, as messages name it; empty for none.
std::string newSessionFlag(const options::DevelopOptions& o) {
  // The order decides which flag a message names: with both --name and --env given, the answer is
  // "--name". Any non-empty answer also makes Open create a session instead of reattaching.
  if (o.New) return "--new";
  if (!o.Name.empty()) return "--name";
  if (!o.Env.empty()) return "--env";
  if (!o.Check.empty()) return "--check";
  if (o.KeepAlways) return "--keep always";
  if (o.KeepPark) return "--keep park";
  if (o.AgentContexts) return "--agent-contexts";
  // Cache counts only when it was both set and turned on, and the identity flag below only when it
  // is off.
  if (o.CacheSet && o.Cache) return "--cache";
  if (!o.GitIdentity) return "--git-identity=false";
  return "";
}

// The first non-empty field wins, from the most specific down; the result is used only in
// messages.
std::string labelOf(const dv::Ref& ref) {
  for (const std::string* s : {&ref.Handle, &ref.Label, &ref.Repository})
    if (!s->empty()) return *s;
  return "";
}

// The repository of whichever environment the session carries.
std::string repositoryOf(const sv1::Session& s) { return dv::RecordOf(s).repository; }

}  // namespace

// Options are parsed before the sessions are listed, so a mistyped flag is reported without
// waiting for the listing. The parsed `with` is kept on the object for withOnExisting.
Status developImpl::Open(const Context& ctx, const std::string& arg) {
  ZOLVA_RETURN_IF_ERROR(opts->CheckRemoved());
  auto spec = forwarding::ParseWithSpec(forwarding::Catalog::Default(), opts->With);
  if (!spec.ok()) return spec.error();
  with = *spec;
  ZOLVA_RETURN_IF_ERROR(opts->ReadKeep());
  ZOLVA_RETURN_IF_ERROR(opts->ReadCache());
  if (seams().checkVertexConfig) ZOLVA_RETURN_IF_ERROR(seams().checkVertexConfig(*this));
  ZOLVA_RETURN_IF_ERROR(dv::ParseEnvChoice(opts->Env));
  (void)dv::ResolveConfigPath(opts->Env);
  ZOLVA_ASSIGN_OR_RETURN(dv::Ref ref, parseRef(ctx, arg));
  // This may replace the ref, so it has to come before the matching, which would otherwise search
  // for the wrong repository.
  ZOLVA_ASSIGN_OR_RETURN(ref, useGitRemote(ctx, ref));
  std::string flag = newSessionFlag(*opts);
  // A handle points at an existing session, which contradicts any flag that describes a new one.
  if (ref.Kind == dv::Kind::Handle && !flag.empty()) {
    return zolva::Errorf("{} opens a new session, and {} names an existing one; run `zolva develop [DIR|REPO] --new` instead",
                  flag, clean(ref.Handle));
  }
  ZOLVA_ASSIGN_OR_RETURN(auto matches, listMatching(ctx, ref, true));
  // A directory or repository with no match, or with a new-session flag, leads to creation even if
  // sessions match. A handle never creates: with no match it falls through to pick, which reports
  // the error.
  if (ref.Kind != dv::Kind::Handle && (!flag.empty() || matches.empty())) {
    if (!seams().create) return NewError("creating a development session is not available in this build of zolva");
    return seams().create(*this, ctx, ref);
  }
  ZOLVA_ASSIGN_OR_RETURN(dv::Boxed<sv1::Session> session, pick(matches, labelOf(ref)));
  // A matched session may carry a different repository than the one --git-remote selected, so this
  // is checked after the pick and refused instead of attaching to the wrong code.
  if (!opts->GitRemote.empty() && repositoryOf(session) != ref.Repository) {
    auto orNone = [](const std::string& r) { return r.empty() ? std::string("no repository") : r; };
    return zolva::Errorf("{} is on {}, not {} (--git-remote {}); pass --new to open a session on it",
                  clean(dv::Label(session)), clean(orNone(repositoryOf(session))), clean(orNone(ref.Repository)),
                  clean(opts->GitRemote));
  }
  // The returned record replaces the old one, so that reattach describes and joins the session as
  // widened.
  ZOLVA_ASSIGN_OR_RETURN(session, withOnExisting(ctx, session));
  return reattach(ctx, session);
}

// Asks for the user's own sessions, whatever --all says. Pruning gets the whole listing before it
// is filtered, so a session that merely fails to match the ref is not missing from what it sees.
Result<dv::Sessions> developImpl::listMatching(const Context& ctx, const dv::Ref& ref, bool liveOnly) {
  ZOLVA_RETURN_IF_ERROR(connect(ctx));
  ZOLVA_ASSIGN_OR_RETURN(dv::Sessions all, sessions->ListSessions(ctx, false));
  pruneSessionAnswers(all);
  return dv::Matching(all, ref, liveOnly);
}

Result<dv::Boxed<sv1::Session>> developImpl::resolveOne(const Context& ctx, const std::string& arg, bool liveOnly) {
  ZOLVA_ASSIGN_OR_RETURN(dv::Ref ref, parseRef(ctx, arg));
  ZOLVA_ASSIGN_OR_RETURN(auto matches, listMatching(ctx, ref, liveOnly));
  return pick(matches, labelOf(ref));
}

// Besides returning the ref, this records what the argument vouches for: a checkout through
// vouchCheckout, a named repository directly, and nothing for a handle.
Result<dv::Ref> developImpl::parseRef(const Context& ctx, const std::string& arg) {
  ZOLVA_ASSIGN_OR_RETURN(dv::Ref ref, dv::ParseRef(arg));
  if (ref.Kind == dv::Kind::Directory) {
    ZOLVA_ASSIGN_OR_RETURN(ref, git.Local(ctx, ref));
    std::string sub = dv::Subdir(ref);
    // Started below the top of a checkout, the ref is read again from the top, so the session
    // covers the whole checkout, while `startIn` remembers where the shell should begin. A
    // subdirectory that cannot be expressed there only costs a notice.
    if (!sub.empty() && dv::OwnGitDir(ref.Toplevel)) {
      dv::Ref top;
      top.Kind = dv::Kind::Directory;
      top.Dir = dv::CheckoutTop(sub, ref);
      ZOLVA_ASSIGN_OR_RETURN(ref, git.Local(ctx, top));
      startIn = dv::ShellSubdir(sub);
      if (startIn.empty())
        Infof("{} cannot be named in the session; the shell starts in its default directory\n", gotext::Quote(sub));
    }
    // Runs after the rewrite above, so it sees the final ref.
    vouchCheckout(ctx, ref);
  } else if (ref.Kind == dv::Kind::Repository) {
    vouched.push_back(ref.Repository);
  }
  return ref;
}

// No match is an error, one match is returned without a question, and several go to choose.
Result<dv::Boxed<sv1::Session>> developImpl::pick(const dv::Sessions& matches, const std::string& label) {
  if (matches.empty()) {
    return zolva::Errorf("no session matches {} in {}; see 'zolva develop ls'", gotext::Quote(clean(label)),
                  sessions ? sessions->Parent() : "");
  }
  if (matches.size() == 1) return matches.front();
  return choose(matches, fmt::format("{} sessions match {}", matches.size(), gotext::Quote(clean(label))));
}

Result<dv::Boxed<sv1::Session>> developImpl::choose(const dv::Sessions& matches, const std::string& prompt) {
  // Without a prompt to answer, the candidates are rendered into the error text itself, so the
  // caller can repeat the command with an exact name.
  if (!interactive()) {
    std::ostringstream table;
    ZOLVA_RETURN_IF_ERROR(renderList(table, matches, false, false));
    return zolva::Errorf("{}; name one by NAME or short id:\n{}", prompt, table.str());
  }
  Time at = now();
  std::vector<std::string> lines;
  for (const auto& s : matches)
    lines.push_back(clean(fmt::format("{}  {}  {}", dv::Label(*s), dv::StateLine(*s, at), dv::RecordOf(*s).shortID)));
  Infof("{}; pick one:\n", prompt);
  // The picker gets its own copy, so `lines` keeps the same indexes as `matches` for the lookup
  // below.
  std::vector<std::string> shown = lines;
  ZOLVA_ASSIGN_OR_RETURN(std::string picked, selectName(shown));
  // Counts down with an unsigned index: for three matches it visits 2, 1, 0 and stops without
  // wrapping. Text equal to no line ends as a canceled selection.
  for (size_t i = matches.size(); i-- > 0;)
    if (lines[i] == picked) return matches[i];
  return zolverr::SelectionCanceled(picked);
}

// With nothing to add, the session comes back unchanged and the hook is not needed.
Result<dv::Boxed<sv1::Session>> developImpl::withOnExisting(const Context& ctx, const sv1::Session& session) {
  if (with.Empty()) return dv::BoxOf(session);
  if (!seams().allowWith)
    return NewError("widening an existing session with --with is not available in this build of zolva");
  dv::Boxed<sv1::Session> updated = dv::NewSession();
  std::vector<std::string> lines;
  Status st = seams().allowWith(*this, ctx, session, &*updated, &lines);
  // Printed before the status is looked at, so the user sees what was reported even when the
  // change failed.
  for (const std::string& line : lines) Infof("{}\n", clean(line));
  // A change left half done (the record written, this laptop's memory not)
  // is a failure like any other: its text names the command that finishes it.
  if (!st.ok()) return st.error();
  return updated;
}

Status developImpl::reattach(const Context& ctx, const sv1::Session& session) {
  // The notices are left out for JSON output, but the attach below happens either way.
  if (OutputFormat != "json") {
    Infof("{}\n", clean(dv::Reattaching(session, now())));
    if (auto [path, changed] = dv::ConfigChanged(session); changed) {
      Warnf("{} differs from the environment this session was created with; the session keeps its environment. Run "
            "`zolva develop --new` to start a new session with it.\n",
            clean(path));
    }
    Infof("{}\n", clean(dv::Environment(session)));
    if (std::string shared = dv::SharedLine(session); !shared.empty()) Infof("shared: {}\n", clean(shared));
  }
  return attachSession(ctx, session, nullptr);
}

}  // namespace zolva::commands::develop
