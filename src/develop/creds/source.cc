// --source: where each credential comes from, this laptop's remembered
// answers brought in line with it, and the model route.
#include <fmt/format.h>

#include <algorithm>

#include "base/gotext.h"
#include "base/rpc_status.h"
#include "develop/creds/readings.h"
#include "develop/forwarding/consent.h"
#include "develop/session/git.h"
#include "platform/sandbox/sessions.h"
#include "sandbox/runtime/session/v1/session.pb.h"

namespace zolva::develop {

namespace fw = forwarding;
using EC = sv1::EndpointConsent;
using Source = EC::Source;

namespace {

// The error is built on the first call and then shared, so each failed parse wraps the same
// object.
const Error& errWantSource() {
  static const Error err = NewError("want laptop, org, owner, or off");
  return err;
}

bool takes(const fw::Entry& entry, Source source) {
  const std::vector<Source> sources = entry.Sources();
  return std::find(sources.begin(), sources.end(), source) != sources.end();
}

// Used once the session write has gone through, so the message has to say that the session did
// change and that just this laptop's approvals lag behind.
Error unremembered(const Error& why) {
  return WrapText(why, "the session was changed, but this laptop's remembered approvals were not: " + why.Message());
}

}  // namespace

// Builds the request that withdraws a restriction on the session's own repository. It takes the
// first GitHub binding whose scope is that repository and which does not carry push, so one call
// lifts one scope. Nothing is returned when the repository does not parse, when the session has no
// GitHub consent, or when no binding matches; callers treat that as nothing to lift.
std::optional<Request> ownLift(const sv1::Session& session, Via via) {
  Result<fw::GitHubRepo> own = credsCatalog().ParseGitHubRepo(fw::SessionRepository(session));
  if (!own.ok()) return std::nullopt;
  const EC* c = githubConsent(session);
  if (!c) return std::nullopt;
  for (const sv1::Binding& r : c->bindings()) {
    if (!sameScope(r.scope(), own->String()) || r.push()) continue;
    Request req;
    req.set_name(session.name());
    req.set_hostname(fw::kGitHubHostname);
    req.set_via(via);
    req.add_remove_scopes(r.scope());
    return req;
  }
  return std::nullopt;
}

// Case and outer spaces do not matter: " Org " becomes "org" and gives ORG. The word "default",
// which sourceSpelling prints for an unspecified source, is refused here, so the two functions are
// not exact inverses.
Result<Source> ParseSourceSpelling(const std::string& text) {
  const std::string word = gotext::ToLower(gotext::TrimSpace(text));
  if (word == "off") return EC::NONE;
  if (word == "org") return EC::ORG;
  if (word == "owner") return EC::OWNER;
  if (word == "laptop") return EC::LAPTOP;
  return WrapText(errWantSource(), gotext::Quote(text) + ": " + errWantSource().Message());
}

std::string sourceSpelling(Source source) {
  if (source == EC::SOURCE_UNSPECIFIED) return "default";
  if (source == EC::NONE) return "off";
  const std::string& name = EC::Source_Name(source);
  // A number this build has no name for is printed as digits, so a message never shows a blank
  // source.
  return name.empty() ? std::to_string(static_cast<int>(source)) : gotext::ToLower(name);
}

// The request is only as fresh as the session passed in, because the scopes to remove are read
// from it. That is why writeSource builds it anew after a conflict.
Request sourceWrite(const sv1::Session& session, const std::string& hostname, Source source, Via via) {
  Request req;
  req.set_name(session.name());
  req.set_hostname(hostname);
  req.set_source(source);
  req.set_via(via);
  std::optional<fw::Entry> entry = credsCatalog().Lookup(hostname);
  // Switching a repository-scoped endpoint off also has to name the bindings to remove, namely
  // those positive() accepts. With other sources, or on endpoints without repository scope, the
  // bindings are left alone.
  if (entry && entry->repo_scoped && source == EC::NONE)
    if (const EC* c = fw::ConsentEntry(session, hostname))
      for (const sv1::Binding& b : c->bindings())
        if (positive(b)) req.add_remove_scopes(b.scope());
  return req;
}

Result<sv1::Session> writeSource(const Context& ctx, platform::sandbox::SessionsClient& client, const std::string& name,
                                 const sv1::Session& session, const std::string& hostname, Source source, Via via) {
  Request req = sourceWrite(session, hostname, source, via);
  // The caller's name replaces the one copied from the session record, here and in the second
  // request.
  req.set_name(name);
  Result<sv1::Session> sent = client.SetEndpointConsent(ctx, req);
  std::optional<fw::Entry> entry = credsCatalog().Lookup(hostname);
  const bool switchedOff = entry && entry->repo_scoped && source == EC::NONE;
  // Just one case earns a second try: switching a repository-scoped endpoint off and getting a
  // failed precondition, since that request lists scopes that may have gone stale. Success and
  // other errors go straight back.
  if (sent.ok() || !switchedOff || !hasCode(sent.error(), rpccode::kFailedPrecondition)) return sent;
  // The record changed under the write: once more, from a fresh read.
  sv1::GetSessionRequest get;
  get.set_name(name);
  Result<sv1::Session> fresh = client.GetSession(ctx, get);
  // If the fresh read fails as well, the caller gets the error of the write it asked for, not that
  // of the read.
  if (!fresh.ok()) return sent;
  Request again = sourceWrite(*fresh, hostname, EC::NONE, via);
  again.set_name(name);
  return client.SetEndpointConsent(ctx, again);
}

Result<sv1::Session> writeClaudeRoute(const Context& ctx, platform::sandbox::SessionsClient& client,
                                      const std::string& name, const std::optional<sv1::ClaudeVertex>& route, Via via) {
  Request req;
  req.set_name(name);
  // The route travels in a consent request filed under the catalog's first hostname, with no
  // source set. front() needs a catalog that is not empty.
  req.set_hostname(credsCatalog().entries().front().hostname);
  req.set_via(via);
  if (route)
    *req.mutable_claude_route()->mutable_vertex() = *route;
  else
    req.mutable_claude_route()->mutable_anthropic();
  return client.SetEndpointConsent(ctx, req);
}

// The order is: check the endpoint and source, take back GitHub denies on this laptop, write the
// session, then adjust the remembered approvals. An error up to and including the session write
// returns failed; a later one returns incomplete with the changed session and the lines gathered
// so far, so the caller can report what did happen.
CredsResult Creds::SetSource(const Context& ctx, const sv1::Session& session, const std::string& hostname,
                             Source source, Via via) {
  const fw::Catalog& cat = credsCatalog();
  std::optional<fw::Entry> entry = cat.Lookup(hostname);
  if (!entry)
    return failed(Errorf("{} is not a credential endpoint (want one of {})", gotext::Quote(hostname),
                         gotext::Join(cat.Hostnames(), ", ")));
  if (!takes(*entry, source))
    return failed(Errorf("--source {}={}: {} does not take it", hostname, sourceSpelling(source), hostname));

  const bool githubLaptop = hostname == fw::kGitHubHostname && source == EC::LAPTOP;
  std::optional<fw::GitHubRepo> repo;
  std::optional<std::set<std::string>> deniesBefore;
  // The denies taken back before the write, put back as they were when it
  // fails: the owner's refusals must not be lost to a write that never
  // happened.
  std::vector<fw::Placed> taken;
  if (Approvals && githubLaptop) {
    // Without a repository to remember an allow for, deny_repository can still name the one whose
    // denies are taken back. If neither parses, repo stays empty and the GitHub steps further down
    // are skipped.
    const std::string& text = !Session.repository.empty() ? Session.repository : Session.deny_repository;
    if (Result<fw::GitHubRepo> parsed = cat.ParseGitHubRepo(text); parsed.ok()) {
      repo = *parsed;
      // Has to be read before the denies are taken back, as the later comparison finds the lifted
      // ones from this snapshot.
      deniesBefore = repoDenies(*this);
      Result<std::vector<fw::Placed>> out =
          Approvals->TakeBackDeniesPlaced(hostname, repo->String() + "+push", Session);
      if (!out.ok())
        return failed(WrapText(out.error(), fmt::format("{} was not changed: taking back this laptop's remembered "
                                                        "denies of {}: {}",
                                                        session.name(), repo->String(), out.error().Message())));
      taken = std::move(*out);
    }
  }

  Result<sv1::Session> written = writeSource(ctx, Client->sessions(), session.name(), session, hostname, source, via);
  if (!written.ok()) {
    Error err = WrapText(written.error(), fmt::format("setting {} consent on {}: {}", hostname, session.name(),
                                                      written.error().Message()));
    if (Status back = Approvals ? Approvals->PutBack(taken) : OkStatus(); !back.ok())
      err = Join({err, WrapText(back.error(), fmt::format("putting back this laptop's remembered denies of {}: {}",
                                                          repo->String(), back.error().Message()))});
    return failed(err);
  }
  sv1::Session current = std::move(*written);
  std::vector<std::string> lines{fmt::format("{}: {} \u2190 {}", Label(current), hostname, sourceSpelling(source))};
  if (!Approvals) return CredsResult{current, std::move(lines), Error()};

  // For org and off, remembered allows for this endpoint are dropped while remembered denies are
  // kept.
  if (source == EC::ORG || source == EC::NONE) {
    Result<int> forgot = Approvals->Forget(
        hostname, [](const fw::Approval& e) { return e.decision == fw::kAllow; }, Session);
    if (!forgot.ok()) return incomplete(current, std::move(lines), unremembered(forgot.error()));
    if (*forgot > 0)
      lines.push_back(fmt::format("this laptop: forgot {} remembered allow(s) for {}", *forgot, hostname));
    return CredsResult{current, std::move(lines), Error()};
  }
  // Sources that reach this point without being laptop, such as owner, leave the remembered
  // approvals as they are.
  if (source != EC::LAPTOP) return CredsResult{current, std::move(lines), Error()};

  std::string bindingText;
  if (hostname == fw::kGitHubHostname) {
    if (!repo) return CredsResult{current, std::move(lines), Error()};
    // The source write does not name the session's own restriction, so it is looked for in the
    // record that write returned and lifted with a second request.
    if (std::optional<Request> lift = ownLift(current, via)) {
      Result<sv1::Session> lifted = Client->EditEndpointConsent(ctx, *lift);
      if (!lifted.ok()) {
        // The session has already changed here, so the user gets a command that finishes the job
        // when run again.
        const std::string finish = fmt::format("zolva develop creds {} --source github=laptop", current.short_id());
        return incomplete(current, std::move(lines),
                          WrapText(lifted.error(), fmt::format("this laptop took back its denies, but the session's "
                                                               "record still restricts {}: {}; to finish: {}",
                                                               liftScopes(*lift), lifted.error().Message(), finish)),
                          finish);
      }
      current = std::move(*lifted);
      lines.push_back(
          fmt::format("{}: the restriction of {} taken back on the session", Label(current), liftScopes(*lift)));
    }
    // What was denied before and is not denied now is the set handed on to the sibling sessions.
    const std::set<std::string> lifted = liftedSet(deniesBefore, repoDenies(*this));
    const fw::Binding whole{repo->owner, repo->name, true, true, false};
    for (std::string& line : liftSiblings(*this, ctx, current, lifted, via, {whole})) lines.push_back(line);
    // In this case repo came from deny_repository: its denies are gone, but there is no checkout
    // to tie an allow to.
    if (Session.repository.empty()) {
      lines.push_back("this laptop: took back the denies of " + repo->String() +
                      "; run this from its checkout to remember an allow");
      return CredsResult{current, std::move(lines), Error()};
    }
    bindingText = repo->String();
  }
  // For endpoints other than GitHub bindingText is still empty here, so the allow covers the
  // hostname alone; the trim below removes the space that leaves behind.
  if (Status allowed = Approvals->Allow(hostname, bindingText, fw::kViaConsentCLI, false, Session); !allowed.ok())
    return incomplete(current, std::move(lines), unremembered(allowed.error()));
  lines.push_back("this laptop: remembered allow " + gotext::TrimSpace(hostname + " " + bindingText));
  if (std::optional<std::string> alone = sessionAlone(*this, current)) lines.push_back(*alone);
  return CredsResult{current, std::move(lines), Error()};
}

}  // namespace zolva::develop
