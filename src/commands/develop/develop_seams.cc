// The seams of the family and the parts of the laptop gate the road to an
// attach needs before the gate itself lands: --git-remote, the vouched
// checkouts, the approvals store and its pruning, and the attach engine's
// pieces the family builds on.
#include <algorithm>
#include <set>

#include "base/gotext.h"
#include "base/sanitize.h"
#include "commands/develop/develop.h"
#include "develop/laptop/forwarder.h"

namespace zolva::commands::develop {
namespace {

std::function<Status()> newForwarder(developImpl& dev) {
  std::vector<laptop::Option> options;
  options.push_back(laptop::WithStderr([&dev](const std::string& line) { dev.tell(line); }));
  if (auto path = laptop::DefaultLogPath(); path.ok()) {
    options.push_back(laptop::WithLogPath(*path));
  } else {
    dev.Warnf("not logging forwarded credential requests: {}\n", path.error().Message());
  }
  std::shared_ptr<laptop::Forwarder> forwarder = laptop::Forwarder::New(options);
  // The attach serves the session's forwarded requests through it.
  if (dev.engine) dev.engine->Forwarder = forwarder.get();
  return [&dev, forwarder] {
    if (dev.engine && dev.engine->Forwarder == forwarder.get()) dev.engine->Forwarder = nullptr;
    return forwarder->Close();
  };
}

// The headless serving of `develop check`: an attach without a shell that
// serves the session's laptop credentials until the check's context ends.
Status serveNoShell(developImpl& dev, const Context& ctx, const std::string& name, printable::Writer narration) {
  ZOLVA_ASSIGN_OR_RETURN(std::shared_ptr<attach::SessionAttacher> from, dev.sessionAttacher());
  streamWriter notes(narration);
  return attach::ServeNoShell(*from, ctx, name, notes);
}

Seams defaults() {
  Seams s;
  s.newAttacher = [](developImpl&, attach::Options options) -> Result<std::shared_ptr<attach::Attacher>> {
    return std::shared_ptr<attach::Attacher>(attach::NewGRPCAttacher(std::move(options)));
  };
  s.detachLine = attach::DetachLine;
  s.parseEscape = attach::ParseEscape;
  s.memoryPath = attach::DefaultMemoryPath;
  s.newForwarder = newForwarder;
  s.create = [](developImpl& dev, const Context& ctx, const dv::Ref& ref) {
    return ref.Kind == dv::Kind::Directory ? dev.createDirectory(ctx, ref) : dev.create(ctx, ref);
  };
  s.checkVertexConfig = [](developImpl& dev) { return dev.checkVertexConfig(); };
  s.backfillDenies = [](developImpl& dev, const Context& ctx,
                        const sv1::Session& session) -> Result<dv::Boxed<sv1::Session>> {
    return dev.backfillDenies(ctx, session);
  };
  s.prepareGate = [](developImpl& dev, const Context& ctx, const sv1::Session& session, bool menu) {
    githubUser gh = dev.attachedGitHub ? *dev.attachedGitHub : dev.readGitHubUser(ctx);
    dev.attachedGitHub.reset();
    return dev.prepareGate(ctx, session, menu, true, gh);
  };
  s.allowWith = [](developImpl& dev, const Context& ctx, const sv1::Session& session, sv1::Session* updated,
                   std::vector<std::string>* lines) -> Status {
    dev.laptopGate(ctx, session);
    dv::Creds editor = dev.creds(ctx, session);
    dv::CredsResult r = editor.Allow(ctx, session, dev.opts->With, dv::kViaWith);
    *lines = r.lines;
    dv::Assign(*updated, r.session ? *std::as_const(r.session) : session);
    if (r.err) return r.err;
    return OkStatus();
  };
  s.serveCheckNoShell = serveNoShell;
  s.attachGitHubUser = [](developImpl& dev, const Context& ctx, const sv1::Session& session) {
    // What this read is what the gate of the same attach shows.
    dev.attachedGitHub = dev.attachGitHubUser(ctx, session);
  };
  s.attachClaudeUser = [](developImpl& dev, const Context& ctx, const sv1::Session& session,
                          std::vector<std::string>* banner) -> Result<dv::Boxed<sv1::Session>> {
    claudeAttach got = dev.attachClaudeUser(ctx, session);
    if (got.fatal) return got.fatal;
    *banner = dev.claudeBanner(got.session, got);
    return got.session;
  };
  s.githubLoginHint = [](developImpl& dev, const Context& ctx) { dev.githubLoginHint(ctx); };
  s.walkGitHubRefusal = [](developImpl& dev, const Context& ctx, const Error& err) {
    return dev.walkGitHubRefusal(ctx, err);
  };
  s.grpcAttacher = [](developImpl& dev) { return !dev.attacher || dynamic_cast<attach::SessionAttacher*>(dev.attacher.get()); };
  return s;
}

}  // namespace

Seams& seams() {
  static Seams s = defaults();
  return s;
}

Result<std::shared_ptr<attach::Attacher>> developImpl::builtAttacher() {
  if (!attacher) {
    if (!engine) return NewError("no attach engine: the sandbox connection is not set up");
    ZOLVA_ASSIGN_OR_RETURN(attacher, seams().newAttacher(*this, *engine));
  }
  return attacher;
}

Result<std::shared_ptr<attach::SessionAttacher>> developImpl::sessionAttacher() {
  ZOLVA_ASSIGN_OR_RETURN(std::shared_ptr<attach::Attacher> built, builtAttacher());
  auto from = std::dynamic_pointer_cast<attach::SessionAttacher>(built);
  if (!from) return NewError("this command needs the attach engine over the Sessions API");
  return from;
}

Result<dv::Ref> developImpl::useGitRemote(const Context& ctx, dv::Ref ref) {
  if (opts->GitRemote.empty()) return ref;
  if (ref.Kind != dv::Kind::Directory) {
    return zolva::Errorf("--git-remote names a remote of a local checkout, and {} is a {}",
                  clean(ref.Kind == dv::Kind::Handle ? ref.Handle : ref.Repository), dv::String(ref.Kind));
  }
  if (opts->GitRemote == "-") {
    ref.Repository.clear();
    ref.Remote.clear();
    ref.NoRepository = true;
    return ref;
  }
  ZOLVA_ASSIGN_OR_RETURN(ref, git.UseRemote(ctx, ref, opts->GitRemote));
  vouchCheckout(ctx, ref);
  return ref;
}

void developImpl::vouchCheckout(const Context& ctx, const dv::Ref& ref) {
  if (ref.Repository.empty()) return;
  vouched.push_back(ref.Repository);
  if (ref.Toplevel.empty()) return;
  std::string key = forwarding::ApprovalRepo(ref.Repository);
  if (remotes.count(key)) return;
  std::vector<std::string> taken = {key};
  std::vector<forwarding::GitHubRepo> repos;
  for (const auto& remote : git.GitHubRemotes(ctx, ref.Toplevel)) {
    std::string k = forwarding::ApprovalRepo(remote.Repository);
    if (std::find(taken.begin(), taken.end(), k) != taken.end()) continue;
    auto parsed = forwarding::Catalog::Default().ParseGitHubRepo(remote.Repository);
    if (!parsed.ok()) continue;
    taken.push_back(k);
    repos.push_back(*parsed);
  }
  remotes[key] = std::move(repos);
}

std::shared_ptr<forwarding::Approvals> developImpl::approvalStore() {
  if (approvals) return approvals;
  std::string path = approvalsPath;
  if (path.empty()) {
    auto found = forwarding::DefaultApprovalsPath();
    if (!found.ok()) {
      Warnf("not remembering credential approvals on this machine: {}\n", found.error().Message());
      return nullptr;
    }
    path = *found;
  }
  approvals = std::make_shared<forwarding::Approvals>(
      path, [this](const std::string& warning) { Warnf("{}\n", clean(warning)); },
      [] {
        return static_cast<int64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
      });
  return approvals;
}

// Called only with a listing that reached its last page: a listing cut
// short would name too few sessions and forget the answers of live ones.
void developImpl::pruneSessionAnswers(const dv::Sessions& listed) {
  if (!sessions || !approvalStore()) return;
  std::set<std::string> names;
  for (const auto& s : listed)
    if (dv::SessionRecord r = dv::RecordOf(*s); r.phase != "REAPED") names.insert(r.name);
  auto pruned = approvals->PruneSessions(instanceID(), [&](const std::string& name) { return names.count(name) > 0; });
  if (!pruned.ok()) Warnf("could not prune remembered answers for gone sessions: {}\n", pruned.error().Message());
}

}  // namespace zolva::commands::develop
