// creds-probe: a test-only driver (not installed, not a command of zolva)
// over the session credential editor. It runs against the Sessions fake in
// this process, seeded from a JSON file, or against a plane URL, and prints
// one JSON object: the report lines, the session's resulting consent, the
// error and, with the fake, the consent writes that reached it.
//
//   creds-probe (--seed FILE | --url URL) [--group G] [--approvals FILE]
//               [--repository URL] [--deny-repository URL] [--remote URL]...
//               [--gate] SESSION allow ENTRY... | revoke ENTRY |
//               source HOST=SPELLING | backfill
//
// The seed: {"caller": "identities/me", "sessions": [Session JSON...],
// "refuse_source": [{"hostname": H, "source": "LAPTOP"}],
// "refuse_own_restriction": true, "fail": [{"method": M, "code": N,
// "times": N}]}. SESSION is a short id or a resource name. Exit status 1
// when the edit ends with an error (an incomplete change too).
#include <google/protobuf/util/json_util.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/gotext.h"
#include "base/json.h"
#include "develop/creds/creds.h"
#include "sandbox/runtime/session/v1/session.pb.h"
#include "tests/fake/sessions/sessions_fake.h"
#include "tests/fake/sessions/sessions_server.h"

namespace {

using namespace zolva;
using namespace zolva::develop;
using json = nlohmann::ordered_json;

// Applies one credential edit to one session and prints the outcome as a single JSON object on
// stdout. parseArgs turns the command line into Options; run starts the seeded fake or takes the
// given URL, fetches the session, builds a Creds from the options and passes the remaining words
// to runEdit. Usage and set-up failures leave through fail(), whose object has an error key alone,
// while an edit that was tried prints the full object even if it failed. The fake is seeded before
// its server starts, so the first call already finds the sessions.
struct Options {
  // An empty string means the flag was not given. Exactly one of seed and url is set once
  // parseArgs has succeeded.
  std::string seed, url, group = "g1", approvals, repository, denyRepository;
  std::vector<std::string> remotes;
  bool gate = false;
  // SESSION, then the command and its arguments; parseArgs ensures at least two elements, so
  // rest[0] and rest[1] can be read without a check.
  std::vector<std::string> rest;
};

// Prints to stdout, not stderr, so that a program reading the probe gets JSON on failure too. It
// returns the exit status for use as "return fail(...)".
int fail(const std::string& message) {
  std::cout << json{{"error", message}}.dump() << "\n";
  return 1;
}

json protoJSON(const google::protobuf::Message& m) {
  std::string text;
  google::protobuf::util::JsonPrintOptions opts;
  // Keeps the names as the .proto spells them, not in lowerCamelCase. Fields at their default
  // value are still left out, so a binding that denies shows no fetch key at all and not "fetch":
  // false.
  opts.preserve_proto_field_names = true;
  (void)google::protobuf::util::MessageToJsonString(m, &text, opts);
  // With exceptions off, text that does not parse gives a discarded value and does not throw.
  return json::parse(text, nullptr, false);
}

Result<Options> parseArgs(std::vector<std::string> args) {
  Options o;
  // Flags end at the first word without "--", so whatever follows SESSION reaches the command as
  // it is.
  while (!args.empty() && gotext::HasPrefix(args[0], "--")) {
    // A copy, because the erase below moves later arguments into args[0]; a reference would then
    // compare the wrong word.
    const std::string flag = args[0];
    // Handled ahead of the size check, as --gate takes no value and would otherwise swallow the
    // next word.
    if (flag == "--gate") {
      o.gate = true;
      args.erase(args.begin());
      continue;
    }
    if (args.size() < 2) return Errorf("{} needs a value", flag);
    const std::string value = args[1];
    args.erase(args.begin(), args.begin() + 2);
    if (flag == "--seed")
      o.seed = value;
    else if (flag == "--url")
      o.url = value;
    else if (flag == "--group")
      o.group = value;
    else if (flag == "--approvals")
      o.approvals = value;
    else if (flag == "--repository")
      o.repository = value;
    else if (flag == "--deny-repository")
      o.denyRepository = value;
    else if (flag == "--remote")
      o.remotes.push_back(value);
    else
      return Errorf("unknown flag {}", flag);
  }
  if (args.size() < 2) return NewError("want SESSION and a command");
  // Equal emptiness means both were given or neither, and both cases are refused.
  if (o.seed.empty() == o.url.empty()) return NewError("want one of --seed and --url");
  o.rest = std::move(args);
  return o;
}

Status seedFake(fake::sessions::SessionsFake& plane, const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Errorf("cannot read {}", path);
  std::stringstream text;
  text << in.rdbuf();
  json seed = json::parse(text.str(), nullptr, false);
  // A discarded parse result is not an object either, so this check catches broken JSON as well as
  // an array or a bare value.
  if (!seed.is_object()) return Errorf("{}: not a JSON object", path);
  plane.SetCaller(seed.value("caller", "identities/me"));
  for (const json& s : seed.value("sessions", json::array())) {
    sv1::Session session;
    // Read by protobuf's JSON rules: shortId and short_id are both accepted, 64-bit numbers may be
    // strings, and an unknown field is an error.
    if (!google::protobuf::util::JsonStringToMessage(s.dump(), &session).ok())
      return Errorf("{}: a session does not read as a Session", path);
    plane.Put(session);
  }
  for (const json& r : seed.value("refuse_source", json::array())) {
    sv1::EndpointConsent::Source source;
    // Matches the enum's own names, such as LAPTOP. A missing source becomes the empty string,
    // which matches no name and ends in the error.
    if (!sv1::EndpointConsent::Source_Parse(r.value("source", ""), &source)) return Errorf("{}: unknown source", path);
    plane.RefuseSource(r.value("hostname", ""), source);
  }
  plane.RefuseOwnRepositoryRestriction(seed.value("refuse_own_restriction", false));
  // An entry that gives only a method fails once with code 14, which is UNAVAILABLE in gRPC.
  for (const json& f : seed.value("fail", json::array()))
    plane.FailWith(f.value("method", ""), grpc::Status(static_cast<grpc::StatusCode>(f.value("code", 14)), "scripted"),
                   f.value("times", 1));
  return OkStatus();
}

// A non-empty usage on return means that no edit was tried and the result is blank; the caller has
// to look at usage first.
CredsResult runEdit(const Context& ctx, Creds& creds, const sv1::Session& session, const std::vector<std::string>& cmd,
                    std::string& usage) {
  const std::string& what = cmd[0];
  if (what == "allow" && cmd.size() >= 2)
    return creds.Allow(ctx, session, {cmd.begin() + 1, cmd.end()}, sv1::ConsentChange::WITH);
  // Commands other than allow need an exact number of words. With one too many, as in "revoke a
  // b", none of the branches match and the answer is "unknown command revoke".
  if (what == "revoke" && cmd.size() == 2) return creds.Revoke(ctx, session, cmd[1], sv1::ConsentChange::CONSENT_CLI);
  if (what == "backfill" && cmd.size() == 1) return creds.Backfill(ctx, session, sv1::ConsentChange::CONSENT_CLI);
  if (what == "source" && cmd.size() == 2) {
    // Split at the first equals sign: github=laptop gives the host github and the spelling laptop.
    const size_t eq = cmd[1].find('=');
    if (eq == std::string::npos) {
      usage = "source wants HOST=SPELLING";
      return {};
    }
    Result<sv1::EndpointConsent::Source> source = ParseSourceSpelling(cmd[1].substr(eq + 1));
    // A bad spelling counts as the edit's own error, so it is printed in the full object and not
    // as a usage failure.
    if (!source.ok()) return CredsResult{std::nullopt, {}, source.error()};
    return creds.SetSource(ctx, session, cmd[1].substr(0, eq), *source, sv1::ConsentChange::CONSENT_CLI);
  }
  usage = "unknown command " + what;
  return {};
}

int run(const Options& o) {
  Context ctx = Context::Background();
  fake::sessions::SessionsFake plane;
  // Declared after plane, which it points to, so that it is destroyed first.
  std::unique_ptr<fake::sessions::SessionsServer> server;
  std::string url = o.url;
  if (!o.seed.empty()) {
    if (Status s = seedFake(plane, o.seed); !s.ok()) return fail(s.error().Message());
    server = std::make_unique<fake::sessions::SessionsServer>(&plane);
    if (Status s = server->Start(); !s.ok()) return fail(s.error().Message());
    url = "http://" + server->address();
  }
  Result<platform::connection::ConnectionPtr> conn = Dial(ctx, url, nullptr);
  if (!conn.ok()) return fail(conn.error().Message());
  std::shared_ptr<const Client> client = NewClient(*conn, o.group);
  const std::string& handle = o.rest[0];
  // A handle containing /sessions/ is taken as a full resource name. Otherwise S1 in group g1
  // becomes instances/g1/sessions/S1.
  const std::string name =
      handle.find("/sessions/") != std::string::npos ? handle : client->Parent() + "/sessions/" + handle;
  Result<sv1::Session> session = client->Get(ctx, name);
  if (!session.ok()) return fail(session.error().Message());

  std::unique_ptr<forwarding::Approvals> store;
  if (!o.approvals.empty())
    store = std::make_unique<forwarding::Approvals>(o.approvals, nullptr, [] {
      // Nanoseconds since the epoch, the unit the approvals store is given in the test fixture
      // too.
      return static_cast<int64_t>(
          std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
              .count());
    });
  // Creds holds plain pointers to the client, store and gate. They are owned by locals of this
  // function, which outlive the edit.
  Creds creds;
  creds.Client = client.get();
  creds.Approvals = store.get();
  creds.Session.instance = o.group;
  // Taken from the fetched session and not from the handle, so both forms of SESSION give the same
  // gate session.
  creds.Session.short_id = session->short_id();
  creds.Session.name = session->name();
  creds.Session.repository = o.repository;
  creds.Session.deny_repository = o.denyRepository;
  creds.Session.remotes = o.remotes;
  std::shared_ptr<forwarding::Gate> gate;
  if (o.gate) {
    forwarding::GateConfig cfg;
    // Copied, so creds.Session has to be complete by this point for the gate and the editor to
    // agree.
    cfg.session = creds.Session;
    cfg.approvals = store.get();
    gate = forwarding::NewGate(cfg);
    creds.Gate = gate.get();
  }

  std::string usage;
  CredsResult r = runEdit(ctx, creds, *session, {o.rest.begin() + 1, o.rest.end()}, usage);
  if (!usage.empty()) return fail(usage);
  json out;
  out["lines"] = r.lines;
  // Stays null when the edit returned no session; a session without consent entries gives an empty
  // array instead.
  json consent = nullptr;
  if (r.session) {
    consent = json::array();
    for (const auto& c : r.session->endpoint_consent()) consent.push_back(protoJSON(c));
  }
  out["consent"] = consent;
  out["error"] = r.err ? json(r.err.Message()) : json(nullptr);
  const auto* half = r.err ? r.err.As<IncompleteChange>() : nullptr;
  out["incomplete"] = half != nullptr;
  out["finish"] = half ? half->Finish() : "";
  // Only the fake records requests, so with --url the writes key is absent.
  if (server) {
    json writes = json::array();
    // Parsed again so that each request is nested as an object and not as a string of JSON.
    for (const auto& call : plane.Calls("SetEndpointConsent")) writes.push_back(json::parse(call.request_json));
    out["writes"] = writes;
  }
  std::cout << out.dump() << "\n";
  if (server) server->Shutdown();
  return r.err ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  Result<Options> o = parseArgs({argv + 1, argv + argc});
  if (!o.ok()) return fail("usage: " + o.error().Message());
  return run(*o);
}
