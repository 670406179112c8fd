// session-probe: a test-only driver (not installed, not a command of zolva)
// over the session client, printing JSON on standard output.
//   session-probe --url URL --group G [--token T] list
//   session-probe --url URL --group G [--token T] summary NAME
//   session-probe --url URL --group G [--token T] check NAME [JOB]
//   session-probe ref ARG
//   session-probe env DIR [JOB]
// Failures print {"error": "..."} and exit 1.
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "base/json.h"
#include "develop/client/client.h"
#include "develop/client/envdoc.h"
#include "develop/client/summary.h"
#include "develop/session/git.h"
#include "sandbox/runtime/session/v1/session.pb.h"

#if defined(__SANITIZE_ADDRESS__)
#define ZOLVA_PROBE_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZOLVA_PROBE_LEAK_CHECK 1
#endif
#endif
#ifdef ZOLVA_PROBE_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

namespace {

using namespace zolva;
using namespace zolva::develop;
using json = nlohmann::ordered_json;

int fail(const std::string& message) {
  std::cout << json{{"error", message}}.dump() << "\n";
  return 1;
}

int print(const json& j) {
  std::cout << j.dump() << "\n";
  return 0;
}

json remoteJSON(const Remote& r) { return json{{"name", r.Name}, {"repository", r.Repository}}; }

int refProbe(const Context& ctx, const std::string& arg) {
  auto ref = ParseRef(arg);
  if (!ref) return fail(ref.error().Message());
  Git git;
  if (ref->Kind == Kind::Directory) {
    auto local = git.Local(ctx, *ref);
    if (!local) return fail(local.error().Message());
    ref = *local;
  }
  json j{{"kind", String(ref->Kind)}, {"handle", ref->Handle},     {"repository", ref->Repository},
         {"remote", ref->Remote},     {"revision", ref->Revision}, {"dir", ref->Dir},
         {"label", ref->Label},       {"origin", ref->Origin},     {"toplevel", ref->Toplevel}};
  json remotes = json::array();
  for (const auto& r : git.GitHubRemotes(ctx, ref->Toplevel)) remotes.push_back(remoteJSON(r));
  j["remotes"] = remotes;
  auto base = ref->Toplevel.empty() ? std::nullopt : git.BaseRemote(ctx, ref->Toplevel);
  j["base_remote"] = base ? remoteJSON(*base) : json(nullptr);
  json hint = json::array();
  if (base)
    if (auto h = BaseHint(git, ctx, ref->Toplevel, base->Name, base->Repository))
      for (const auto& c : h->remotes(0).commits()) hint.push_back(c);
  j["base_hint"] = hint;
  auto id = Identity(git, ctx, ref->Toplevel);
  j["identity"] = id ? json{{"name", id->name()}, {"email", id->email()}} : json(nullptr);
  return print(j);
}

int envProbe(const std::string& dir, const std::string& job) {
  auto doc = ReadDirectoryConfig(dir, job);
  if (!doc) return fail(doc.error().Message());
  return print(json{{"path", doc->Path}, {"document", doc->Document}});
}

int planeProbe(const Context& ctx, const std::string& url, const std::string& group, const std::string& token,
               const std::vector<std::string>& args) {
  TokenFunc tokenFunc;
  if (!token.empty()) tokenFunc = [token](const Context&) { return Result<std::string>(token); };
  auto conn = Dial(ctx, url, tokenFunc);
  if (!conn) return fail(conn.error().Message());
  auto client = NewClient(*conn, group);
  const std::string& what = args[0];
  if (what == "list") {
    auto sessions = client->List(ctx);
    if (!sessions) return fail(sessions.error().Message());
    json list = json::array();
    for (const auto& s : *sessions) list.push_back(ToJSON(Summarize(s)));
    return print(list);
  }
  if (what == "summary" && args.size() == 2) {
    auto s = client->Get(ctx, args[1]);
    if (!s) return fail(s.error().Message());
    return print(ToJSON(Summarize(*s)));
  }
  if (what == "check" && args.size() >= 2) {
    auto outcome = client->RunCheck(ctx, args[1], args.size() > 2 ? args[2] : "", std::cerr, std::cerr, std::cerr);
    if (outcome) return print(ToJSON(*outcome));
    if (const auto* failed = outcome.error().As<CheckFailedError>()) {
      print(ToJSON(failed->Outcome()));
      return 1;
    }
    return fail(outcome.error().Message());
  }
  return fail("unknown probe " + what);
}

int probeMain(std::vector<std::string> args) {
  std::string url, group, token;
  while (args.size() >= 2 && (args[0] == "--url" || args[0] == "--group" || args[0] == "--token")) {
    (args[0] == "--url" ? url : args[0] == "--group" ? group : token) = args[1];
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.empty()) return fail("usage: session-probe [--url URL --group G [--token T]] list|summary|check|ref|env ...");
  Context ctx = Context::Background();
  if (args[0] == "ref" && args.size() == 2) return refProbe(ctx, args[1]);
  if (args[0] == "env" && args.size() >= 2) return envProbe(args[1], args.size() > 2 ? args[2] : "");
  if (url.empty()) return fail("--url is needed for " + args[0]);
  return planeProbe(ctx, url, group, token, args);
}

}  // namespace

// Ends as zolva's own main does, with the output flushed and _exit,
// without the exit handlers. Among those, OpenSSL's clean-up deletes the
// keys of its per-thread state while gRPC's event-engine threads, which ran
// part of the TLS handshake, still run; the exit's later handlers end those
// threads, and each one's error queue (904 bytes) is lost. A sanitized
// build looks for leaks here instead, with every thread still holding what
// it holds.
int main(int argc, char** argv) {
  int status = probeMain(std::vector<std::string>(argv + 1, argv + argc));
  std::cout.flush();
  std::fflush(nullptr);
#ifdef ZOLVA_PROBE_LEAK_CHECK
  __lsan_do_leak_check();
#endif
  ::_exit(status);
}
