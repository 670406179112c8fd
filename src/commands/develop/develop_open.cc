// From the develop argument to one session: the argument read as a session,
// a repository or a directory, the user's sessions matched against it, and
// then a reattach, a pick among several, a creation or a refusal.
#include <sys/stat.h>

#include <filesystem>
#include <sstream>

#include "base/gotext.h"
#include "commands/develop/develop.h"
#include "develop/client/envdoc.h"
#include "develop/client/summary.h"
#include "develop/forwarding/catalog.h"
#include "develop/workspace/workspace.h"
#include "frame/sanitize.h"
#include "frame/zolverr.h"
#include "sandbox/runtime/session/v1/session.pb.h"

namespace zolva::commands::develop {

developImpl::developImpl(const Impl& impl) : Interactive(impl) {}
developImpl::~developImpl() = default;

bool live(const sv1::Session& s) { return s.phase() != sv1::REAPED && !s.delete_requested(); }
namespace {

namespace fs = std::filesystem;

// The first new-session flag given, as messages name it; empty for none.
std::string newSessionFlag(const options::DevelopOptions& o) {
  if (o.New) return "--new";
  if (!o.Name.empty()) return "--name";
  if (!o.Env.empty()) return "--env";
  if (!o.Check.empty()) return "--check";
  if (o.KeepAlways) return "--keep always";
  if (o.KeepPark) return "--keep park";
  if (o.AgentContexts) return "--agent-contexts";
  if (o.CacheSet && o.Cache) return "--cache";
  if (!o.GitIdentity) return "--git-identity=false";
  return "";
}

std::string labelOf(const dv::Ref& ref) {
  for (const std::string* s : {&ref.Handle, &ref.Label, &ref.Repository})
    if (!s->empty()) return *s;
  return "";
}

// The repository of whichever environment the session carries.
std::string repositoryOf(const sv1::Session& s) {
  if (s.has_source()) return s.source().repository();
  if (s.has_workspace()) return s.workspace().repository();
  if (s.has_inline_config()) return s.inline_config().repository();
  return "";
}

// Whether the directory holds a .git folder of its own (links not followed).
bool ownGitDir(const std::string& dir) {
  struct stat st {};
  return ::lstat((fs::path(dir) / ".git").c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string resolved(const std::string& path) {
  std::error_code ec;
  fs::path p = fs::canonical(path, ec);
  return ec ? fs::path(path).lexically_normal().string() : p.string();
}

// The top directory to open for a subdirectory, in the form the user typed
// when it names the same place.
std::string checkoutTop(const std::string& sub, const dv::Ref& ref) {
  std::string suffix = "/" + sub;
  if (gotext::HasSuffix(ref.Label, suffix) && ref.Label.size() > suffix.size()) {
    std::string candidate = ref.Label.substr(0, ref.Label.size() - suffix.size());
    if (resolved(candidate) == resolved(ref.Toplevel)) return candidate;
  }
  return ref.Toplevel;
}

}  // namespace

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
  ZOLVA_ASSIGN_OR_RETURN(ref, useGitRemote(ctx, ref));
  std::string flag = newSessionFlag(*opts);
  if (ref.Kind == dv::Kind::Handle && !flag.empty()) {
    return zolva::Errorf("{} opens a new session, and {} names an existing one; run `zolva develop [DIR|REPO] --new` instead",
                  flag, clean(ref.Handle));
  }
  ZOLVA_ASSIGN_OR_RETURN(auto matches, listMatching(ctx, ref, true));
  if (ref.Kind != dv::Kind::Handle && (!flag.empty() || matches.empty())) {
    if (!seams().create) return NewError("creating a development session is not available in this build of zolva");
    return seams().create(*this, ctx, ref);
  }
  ZOLVA_ASSIGN_OR_RETURN(sv1::Session session, pick(matches, labelOf(ref)));
  if (!opts->GitRemote.empty() && repositoryOf(session) != ref.Repository) {
    auto orNone = [](const std::string& r) { return r.empty() ? std::string("no repository") : r; };
    return zolva::Errorf("{} is on {}, not {} (--git-remote {}); pass --new to open a session on it",
                  clean(dv::Label(session)), clean(orNone(repositoryOf(session))), clean(orNone(ref.Repository)),
                  clean(opts->GitRemote));
  }
  ZOLVA_ASSIGN_OR_RETURN(session, withOnExisting(ctx, session));
  return reattach(ctx, session);
}

Result<std::vector<sv1::Session>> developImpl::listMatching(const Context& ctx, const dv::Ref& ref, bool liveOnly) {
  ZOLVA_RETURN_IF_ERROR(connect(ctx));
  ZOLVA_ASSIGN_OR_RETURN(auto all, sessions->List(ctx));
  pruneSessionAnswers(all);
  std::vector<sv1::Session> out;
  for (auto& s : dv::Match(all, ref))
    if (!liveOnly || live(s)) out.push_back(std::move(s));
  return out;
}

Result<sv1::Session> developImpl::resolveOne(const Context& ctx, const std::string& arg, bool liveOnly) {
  ZOLVA_ASSIGN_OR_RETURN(dv::Ref ref, parseRef(ctx, arg));
  ZOLVA_ASSIGN_OR_RETURN(auto matches, listMatching(ctx, ref, liveOnly));
  return pick(matches, labelOf(ref));
}

Result<dv::Ref> developImpl::parseRef(const Context& ctx, const std::string& arg) {
  ZOLVA_ASSIGN_OR_RETURN(dv::Ref ref, dv::ParseRef(arg));
  if (ref.Kind == dv::Kind::Directory) {
    ZOLVA_ASSIGN_OR_RETURN(ref, git.Local(ctx, ref));
    std::string sub = dv::Subdir(ref);
    if (!sub.empty() && ownGitDir(ref.Toplevel)) {
      dv::Ref top;
      top.Kind = dv::Kind::Directory;
      top.Dir = checkoutTop(sub, ref);
      ZOLVA_ASSIGN_OR_RETURN(ref, git.Local(ctx, top));
      startIn = dv::ShellSubdir(sub);
      if (startIn.empty())
        Infof("{} cannot be named in the session; the shell starts in its default directory\n", gotext::Quote(sub));
    }
    vouchCheckout(ctx, ref);
  } else if (ref.Kind == dv::Kind::Repository) {
    vouched.push_back(ref.Repository);
  }
  return ref;
}

Result<sv1::Session> developImpl::pick(const std::vector<sv1::Session>& matches, const std::string& label) {
  if (matches.empty()) {
    return zolva::Errorf("no session matches {} in {}; see 'zolva develop ls'", gotext::Quote(clean(label)),
                  sessions ? sessions->Parent() : "");
  }
  if (matches.size() == 1) return matches.front();
  return choose(matches, fmt::format("{} sessions match {}", matches.size(), gotext::Quote(clean(label))));
}

Result<sv1::Session> developImpl::choose(const std::vector<sv1::Session>& matches, const std::string& prompt) {
  if (!interactive()) {
    std::ostringstream table;
    ZOLVA_RETURN_IF_ERROR(renderList(table, matches, false, false));
    return zolva::Errorf("{}; name one by NAME or short id:\n{}", prompt, table.str());
  }
  Time at = now();
  std::vector<std::string> lines;
  for (const auto& s : matches)
    lines.push_back(clean(fmt::format("{}  {}  {}", dv::Label(s), dv::StateLine(s, at), s.short_id())));
  Infof("{}; pick one:\n", prompt);
  std::vector<std::string> shown = lines;
  ZOLVA_ASSIGN_OR_RETURN(std::string picked, selectName(shown));
  for (size_t i = matches.size(); i-- > 0;)
    if (lines[i] == picked) return matches[i];
  return zolverr::SelectionCanceled(picked);
}

Result<sv1::Session> developImpl::withOnExisting(const Context& ctx, const sv1::Session& session) {
  if (with.Empty()) return session;
  if (!seams().allowWith)
    return NewError("widening an existing session with --with is not available in this build of zolva");
  sv1::Session updated;
  std::vector<std::string> lines;
  Status st = seams().allowWith(*this, ctx, session, &updated, &lines);
  for (const std::string& line : lines) Infof("{}\n", clean(line));
  // A change left half done (the record written, this laptop's memory not)
  // is a failure like any other: its text names the command that finishes it.
  if (!st.ok()) return st.error();
  return updated;
}

Status developImpl::reattach(const Context& ctx, const sv1::Session& session) {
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
