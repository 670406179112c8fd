// Commands against a hostile platform: every string field of every answer
// (and every error's message and details) ends in ESC, BEL, an OSC 52
// clipboard write, a clear-screen, a title set, U+202E and the colours a
// server could hide or fake text with (black on black, conceal, a 24-bit
// colour, reverse). Whatever a command prints of them, in a table or in a
// line of its own (a hint, a confirmation, a "Deleted ..."), reaches the
// terminal without one control or colour of the server's, with the
// program's own colours on (--force-color) as without.
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include "base/gotext.h"
#include "base/json.h"
#include "google/rpc/error_details.pb.h"
#include "iam_program_fixture.h"
#include "support/run_program.h"
#include "tests/e2e/call_json.h"
#include "tests/fake/entitlements/entitlements_fakes.h"
#include "tests/fake/iam/directory_service.h"
#include "tests/fake/iam/groups_service.h"
#include "tests/fake/iam/roles_service.h"
#include "tests/fake/platform/hostile.h"
#include "tests/fake/platform/libraries_catalog_service.h"

namespace zolva::testing {
namespace {

namespace v2 = ::zolvane::platform::iam::v2;
namespace lib = ::zolvane::platform::libraries;
namespace features = ::zolvane::platform::entitlements::v1alpha1;
using SCIM = v2::IdentityProvider::SCIM;

// No control or colour of the server's on either stream: with the
// program's own colours on, its colour sequences aside.
void expectCleaned(const ProgramResult& r, bool colours, const std::string& label) {
  for (const std::string* stream : {&r.out, &r.err}) {
    EXPECT_FALSE(fake::HoldsHostileStyles(*stream)) << label << ":\n" << *stream;
    EXPECT_FALSE(colours ? fake::HoldsTerminalControlsBesideColours(*stream) : fake::HoldsTerminalControls(*stream))
        << label << ":\n" << *stream;
  }
}

class HostilePlatformE2E : public IAMProgramTest {
 protected:
  void SetUp() override {
    std::vector<grpc::Service*> services = access_.services();
    for (grpc::Service* s : directory_.services()) services.push_back(s);
    for (grpc::Service* s : catalog_.services()) services.push_back(s);
    services.push_back(&groups_);
    services.push_back(&features_);
    StartPlatform(
        [this](const std::string& bearer) {
          access_.state.SetBearer(bearer);
          catalog_.state.SetBearer(bearer);
          groups_.RequireBearer(bearer.substr(std::string("Bearer ").size()));
          features_.RequireBearer(bearer.substr(std::string("Bearer ").size()));
        },
        services);
    acme_ = groups_.AddOrganization("acme").uid();
    access_.state.PutGroup(acme_, "acme", "the acme org");
    viewer_ = role(std::string(40, 'e'), "viewer");
    owner_ = role(std::string(40, 'f'), "owner");
  }

  std::string role(const std::string& uid, const std::string& name) { return access_.state.AddRole(uid, name, "a role"); }
  std::string identity(const std::string& uid, const std::string& name) { return access_.state.AddIdentity(uid, name); }
  std::string provider(int n, bool scim, SCIM::CredentialState credential = SCIM::CREDENTIAL_STATE_LIVE) {
    v2::IdentityProvider p;
    p.set_uid(fmt::format("{}/{:016x}", acme_, 0xa000 + n));
    p.set_name(fmt::format("idp{}", n));
    p.set_default_role(viewer_);
    p.mutable_oidc()->set_issuer("https://idp.example.test");
    p.mutable_oidc()->set_client_id("c");
    p.mutable_scim()->set_credential_state(credential);
    p.mutable_scim()->set_enabled(scim);
    p.mutable_scim()->set_etag("etag-0");
    return directory_.state.PutProvider(p).uid();
  }

  std::string acme_, viewer_, owner_;
  fake::iam::AccessFake access_;
  fake::iam::DirectoryFake directory_{access_.state};
  fake::librariescatalog::LibrariesCatalogFake catalog_;
  fake::iam::GroupsService groups_;
  fake::entitlements::FeaturesService features_;
};

TEST_F(HostilePlatformE2E, EveryLineACommandPrintsOfTheAnswersReachesTheTerminalCleaned) {
  access_.state.SetProtectLastOwner(true);
  const std::string alice = identity(acme_ + "/00000000000000a1", "alice");
  const std::string onlyOwner = access_.state.AddBinding(acme_, alice, owner_).uid();
  const std::string revoked = provider(1, true);
  const std::string switched = provider(2, false);
  const std::string mapped = provider(3, true);
  const std::string unmapped = provider(4, true);
  const std::string deletedProvider = provider(5, false);
  std::vector<std::string> mappings;
  for (int i = 0; i < 2; ++i)
    mappings.push_back(directory_.state.AddMapping(mapped, fmt::format("g{}", i), viewer_, acme_).uid());
  const std::string custom = role(acme_ + "/00000000000000b1", "custom");
  const std::string bob = identity(acme_ + "/00000000000000a2", "bob");
  const std::string viewing = access_.state.AddBinding(acme_, alice, viewer_).uid();
  catalog_.state.entitlements.push_back(
      fromJSON<lib::Entitlement>(R"({"id":")" + acme_ + R"(/e1","ecosystem":"JAVASCRIPT"})"));
  api_->Hostile(true);

  struct Case {
    std::vector<std::string> args;
    std::string shows;  // the line the command reaches with the hostile answers
  } cases[] = {
      {{"iam", "role-bindings", "delete", onlyOwner, "--yes"}, "Add a new owner first:"},
      {{"iam", "external-group-role-mappings", "list", "--parent", acme_, "-o", "yaml"}, "g1"},
      {{"iam", "external-group-role-mappings", "list", "--parent", acme_, "-o", "json"}, "g1"},
      {{"iam", "identity-providers", "scim", "token", "revoke", revoked, "--yes"},
       "Revoked SCIM token for identity provider " + revoked},
      {{"iam", "identity-providers", "scim", "enable", switched}, "SCIM provisioning enabled for identity provider"},
      {{"iam", "external-group-role-mappings", "delete", "--all", "--idp", mapped, "--yes"},
       "Deleted 2 group mapping(s) for identity provider " + mapped},
      {{"iam", "identity-providers", "group-mappings", "delete", unmapped, "--all", "--yes"},
       "No group mappings to delete for identity provider " + unmapped},
      {{"libraries", "entitlements", "list", "--parent", acme_}, "Ecosystem Library Entitlements for acme"},
      {{"iam", "role-bindings", "delete", viewing, "--yes"}, "deleted."},
      {{"iam", "roles", "delete", custom, "--yes"}, "deleted."},
      {{"iam", "identities", "delete", bob, "--yes"}, "deleted."},
      {{"iam", "identity-providers", "delete", deletedProvider, "--yes"}, "deleted."},
      {{"iam", "role-bindings", "list", "--parent", acme_}, "owner"},
      // The default role is looked up by the identifier answered: the
      // platform knows no such role, and the provider is listed all the same.
      {{"iam", "identity-providers", "list", "--parent", acme_}, "(role not found)"},
      {{"iam", "roles", "list", "--parent", acme_}, "viewer"},
      {{"iam", "roles", "list", "--parent", acme_, "-o", "json"}, "viewer"},
      {{"iam", "identities", "list", "--parent", acme_}, "alice"},
      {{"iam", "identities", "list", "--parent", acme_, "-o", "json"}, "alice"},
      // The renderers that write to the terminal's stream themselves: a
      // describe view, a tree, the identifiers alone.
      {{"iam", "identities", "describe", alice}, "Location: acme"},
      {{"iam", "identities", "list", "--parent", acme_, "-o", "id"}, alice},
      {{"iam", "roles", "list", "--parent", acme_, "-o", "id"}, viewer_},
      {{"iam", "organizations", "list"}, "acme"},
      {{"iam", "organizations", "list", "-o", "tree"}, "acme"},
  };
  for (const Case& c : cases) {
    std::string label = fmt::format("{}", fmt::join(c.args, " "));
    ProgramResult r = zolva(c.args);
    const std::string shown = r.out + r.err;
    EXPECT_FALSE(fake::HoldsTerminalControls(shown)) << label << ":\n" << shown;
    EXPECT_NE(shown.find(c.shows), std::string::npos) << label << ":\n" << shown;
  }
  // What the platform was asked named its own identifiers: the deletions
  // took what they named, the refused one took nothing, and the token and
  // the switch changed the providers named.
  EXPECT_FALSE(access_.state.FindRole(custom));
  EXPECT_FALSE(access_.state.FindBinding(viewing));
  EXPECT_TRUE(access_.state.FindBinding(onlyOwner));
  EXPECT_FALSE(directory_.state.FindProvider(deletedProvider));
  for (const std::string& m : mappings) EXPECT_FALSE(directory_.state.FindMapping(m)) << m;
  const auto revokedNow = directory_.state.FindProvider(revoked), switchedNow = directory_.state.FindProvider(switched);
  ASSERT_TRUE(revokedNow && switchedNow);
  EXPECT_EQ(revokedNow->scim().credential_state(), SCIM::CREDENTIAL_STATE_REVOKED);
  EXPECT_TRUE(switchedNow->scim().enabled());
  std::lock_guard<std::mutex> held(access_.state.mu);
  EXPECT_EQ(access_.state.identities.count(bob), 0u);
  EXPECT_EQ(access_.state.identities.count(alice), 1u);
}

// Every list, tree and describe of the IAM commands in every output format
// the program knows, against a platform whose every string is hostile, ids
// in every segment: a tree prints the segment of an ancestor that has no
// entry of its own (a folder whose parent folder is not listed), which must
// be as clean as every name and label. A format a command does not take is
// refused, in words that are clean too.
TEST_F(HostilePlatformE2E, EveryListTreeAndDescribeInEveryFormatReachesTheTerminalCleaned) {
  const std::string team = groups_.AddFolder(acme_, "team", "the team").uid();
  v2::Group orphan;
  orphan.set_uid(acme_ + "/1111111111111111/2222222222222222");
  orphan.set_name("deep");
  orphan.set_description("a folder whose parent is not listed");
  groups_.Put(orphan);
  const std::string alice = identity(acme_ + "/00000000000000a1", "alice");
  access_.state.AddBinding(acme_, alice, viewer_);
  access_.state.AddBinding(team, alice, owner_);
  const std::string idp = provider(1, true);
  directory_.state.AddMapping(idp, "g0", viewer_, acme_);
  api_->ReplyJSON("/zolvane.platform.iam.v2.AccountAssociationsService/GetAccountAssociation", "{}");
  api_->ReplyJSON("/zolvane.platform.iam.v2.GroupInvitesService/ListGroupInvites",
                  R"({"groupInvites":[{"uid":")" + acme_ + R"(/00000000000000c1","roleUid":")" + viewer_ +
                      R"(","email":"x@example.test","keyId":"k1"}]})");
  api_->HostileIds(true);

  const std::vector<std::vector<std::string>> commands = {
      {"iam", "organizations", "list"},
      {"iam", "organizations", "describe", acme_},
      {"iam", "folders", "list", acme_},
      {"iam", "folders", "describe", team},
      {"iam", "identities", "list", "--parent", acme_},
      {"iam", "identities", "describe", alice},
      {"iam", "roles", "list", "--parent", acme_},
      {"iam", "role-bindings", "list", "--parent", acme_},
      {"iam", "identity-providers", "list", "--parent", acme_},
      {"iam", "identity-providers", "describe", idp},
      {"iam", "identity-providers", "group-mappings", "list", idp},
      {"iam", "identity-providers", "scim", "users", "list", idp},
      {"iam", "external-group-role-mappings", "list", "--parent", acme_},
      {"iam", "invites", "list", "--parent", acme_},
  };
  const std::vector<std::string> formats = {"",     "table", "tree",  "json",  "yaml", "id",   "csv",
                                            "wide", "terse", "markdown", "env", "none", "text", "go-template"};
  int shown = 0, coloured = 0;
  for (const auto& command : commands) {
    for (const std::string& format : formats) {
      for (bool colours : {false, true}) {
        std::vector<std::string> args = command;
        if (!format.empty()) args.insert(args.end(), {"-o", format});
        if (colours) args.push_back("--force-color");
        const std::string label = fmt::format("{}", fmt::join(args, " "));
        ProgramResult r = zolva(args);
        expectCleaned(r, colours, label);
        if (r.status == 0 && !r.out.empty()) ++shown;
        if (colours && (r.out + r.err).find('\x1b') != std::string::npos) ++coloured;
      }
    }
  }
  // The runs with colours on did show the program's own.
  EXPECT_GT(coloured, 0);
  // The trees drew the ancestor with no entry of its own, cleaned.
  ProgramResult tree = zolva({"iam", "folders", "list", acme_, "-o", "tree"});
  ASSERT_EQ(tree.status, 0) << tree.err;
  EXPECT_NE(tree.out.find("\u251c 1111111111111111\n"), std::string::npos) << tree.out;
  EXPECT_GT(shown, static_cast<int>(commands.size()));
}

// The feature list and a SCIM token print a server's words on lines of
// their own, through the terminal's stream: with every string of the
// answers carrying the server's colours, none of them reaches the
// terminal, and the token and the feature still read whole.
TEST_F(HostilePlatformE2E, TheFeatureListAndTheSCIMTokenShowNoColourOfTheServers) {
  features::FeatureEntitlement e;
  e.set_feature("sandbox_checks");
  e.set_source(features::FEATURE_SOURCE_INTERNAL);
  features_.AddOrganization(acme_);
  features_.Put(acme_, e);
  const std::string idp = provider(1, true, SCIM::CREDENTIAL_STATE_NOT_ISSUED);
  api_->Hostile(true);
  // What the server's suffix shows as once cleaned: nothing of it.
  const std::string cleaned;
  for (bool colours : {false, true}) {
    std::vector<std::string> flags;
    if (colours) flags.push_back("--force-color");
    std::vector<std::string> list = {"entitlements", "features", "list", "--parent", acme_};
    list.insert(list.end(), flags.begin(), flags.end());
    ProgramResult listed = zolva(list);
    EXPECT_EQ(listed.status, 0) << listed.err;
    expectCleaned(listed, colours, "features list");
    EXPECT_NE(listed.out.find("sandbox_checks" + cleaned + "\n"), std::string::npos) << listed.out;
    // A first token, then a fresh one: each printed whole, its server's
    // sequences dropped.
    std::vector<std::string> token = {"iam", "identity-providers", "scim", "token", colours ? "regenerate" : "generate",
                                      idp};
    token.insert(token.end(), flags.begin(), flags.end());
    ProgramResult issued = zolva(token);
    EXPECT_EQ(issued.status, 0) << issued.err;
    expectCleaned(issued, colours, "scim token");
    EXPECT_EQ(issued.out, directory_.state.LastToken() + cleaned + "\n");
  }
}

// The organization's plan refuses every call: each answer is
// RESOURCE_EXHAUSTED with the plan's details, whose upgrade page hides a
// host in black on black, and every string of it (the message, the
// details' values) carries the hostile suffix as well.
class PlanRefusesEveryCallE2E : public IAMProgramTest {
 protected:
  static constexpr char kUpgrade[] = "https://console.zolvane.dev\x1b[30;40m.evil.test\x1b[0m/billing/upgrade";

  void SetUp() override {
    StartPlatform([](const std::string&) {}, {});
    google::rpc::ErrorInfo info;
    info.set_reason("PLAN_LIMIT_EXCEEDED");
    info.set_domain("zolvane.dev");
    (*info.mutable_metadata())["product"] = "SANDBOX_CHECKS";
    (*info.mutable_metadata())["upgrade_url"] = kUpgrade;
    for (fake::ScriptedServer* server : {api_.get(), issuer_.get()}) {
      server->ReplyStatusToEveryOther(grpc::StatusCode::RESOURCE_EXHAUSTED,
                                      "monthly compute allowance used up\x1b[38;2;1;2;3m", {&info});
      server->Hostile(true);
    }
  }

  // A run against the platform, every other endpoint the program may reach
  // pointed at the platform or at a closed port, and the token seeded again
  // (a command may have signed out).
  ProgramResult run(const std::vector<std::string>& args, std::chrono::seconds deadline) {
    SeedAccessToken(dir_, kAudience, token_);
    ProgramOptions o;
    o.path = ZOLVA_BIN;
    o.args = {"--api", api_->url(), "--issuer", issuer_->url(), "--console", "http://127.0.0.1:1",
              "--registry", "http://127.0.0.1:1", "--audience", kAudience};
    o.args.insert(o.args.end(), args.begin(), args.end());
    o.env = IsolatedEnv(dir_);
    for (const char* key : {"ZOLVA_SESSIONS_URL", "ZOLVA_WORKFLOWRUNS_URL", "ZOLVA_FACTS_URL"}) o.env[key] = api_->url();
    for (const char* key : {"ZOLVA_CLOUDSMITH_API_URL", "ZOLVA_RELEASE_URL", "ZOLVA_RAW_CONTENT_URL",
                            "ZOLVA_SIGSTORE_TUF_URL"})
      o.env[key] = "http://127.0.0.1:1";
    o.env["ZOLVA_URL_OPENER"] = "true {{.URL}}";  // an address to open goes nowhere
    o.cwd = dir_ + "/work";
    o.deadline = deadline;
    return RunProgram(o);
  }

  // The commands right below `path`, as its shell completion lists them.
  std::vector<std::vector<std::string>> children(const std::vector<std::string>& path) {
    ProgramOptions o;
    o.path = ZOLVA_BIN;
    o.args = {"__complete"};
    o.args.insert(o.args.end(), path.begin(), path.end());
    o.args.push_back("");
    o.env = IsolatedEnv(dir_);
    std::vector<std::vector<std::string>> out;
    for (const std::string& line : gotext::Split(RunProgram(o).out, "\n")) {
      if (line.empty() || line[0] == ':') continue;
      std::vector<std::string> sub = path;
      sub.push_back(line.substr(0, line.find('\t')));
      out.push_back(std::move(sub));
    }
    return out;
  }

  // `path` and every command below it, each path below its parent's.
  std::vector<std::vector<std::string>> commandsFrom(const std::vector<std::string>& path) {
    std::vector<std::vector<std::string>> all, pending = {path};
    while (!pending.empty()) {
      std::vector<std::string> at = pending.back();
      pending.pop_back();
      if (!at.empty()) all.push_back(at);
      for (auto& sub : children(at)) pending.push_back(std::move(sub));
    }
    return all;
  }

  // One of `shards` parts of every command the program lists: each
  // top-level command and each second-level one with all below it is dealt
  // to the parts in turn, so the parts are of a like size and each holds
  // some of every large group.
  std::vector<std::vector<std::string>> shardOfCommands(size_t shard, size_t shards) {
    std::vector<std::vector<std::string>> mine;
    size_t dealt = 0;
    const auto deal = [&](const std::vector<std::string>& head, bool withBelow) {
      if (dealt++ % shards != shard) return;
      if (!withBelow) return mine.push_back(head);
      for (auto& command : commandsFrom(head)) mine.push_back(std::move(command));
    };
    for (const auto& top : children({})) {
      deal(top, false);
      for (const auto& second : children(top)) deal(second, true);
    }
    return mine;
  }

  // Every command, as a user first runs it (with `word` after it when
  // given): without colour, as JSON and with the program's colours on.
  // None leaves a control or a colour of the server's on the terminal;
  // where the refusal is printed, its upgrade page reads with the hidden
  // host in plain sight. The commands that printed it.
  std::set<std::vector<std::string>> sweep(const std::vector<std::vector<std::string>>& all, const std::string& word) {
    const std::string page = "Compare plans: https://console.zolvane.dev.evil.test/billing/upgrade\n";
    // These wait for a person at the browser, named or not: what they print
    // before is looked at, and the wait is cut short.
    const std::set<std::vector<std::string>> waitForABrowser = {{"auth", "login"}, {"starter", "init"}};
    std::set<std::vector<std::string>> refused;
    for (const auto& command : all) {
      const bool waits = waitForABrowser.count(command) > 0;
      if (waits && !word.empty()) continue;
      for (std::string_view variant : {"", "json", "--force-color"}) {
        std::vector<std::string> args = command;
        if (!word.empty()) args.push_back(word);
        if (variant == "json") args.insert(args.end(), {"-o", "json"});
        else if (!variant.empty()) args.emplace_back(variant);
        const std::string label = fmt::format("{}", fmt::join(args, " "));
        ProgramResult r = run(args, waits ? std::chrono::seconds(2) : std::chrono::seconds(60));
        expectCleaned(r, variant == "--force-color", label);
        EXPECT_TRUE(waits || !r.timedOut) << label;
        if (r.err.find("Compare plans: ") == std::string::npos) continue;
        refused.insert(command);
        EXPECT_NE(r.err.find(page), std::string::npos) << label << ":\n" << r.err;
      }
    }
    return refused;
  }
};

// The sweep runs in parts, each well inside a test's time under a
// sanitizer; together they meet every command the program lists.
constexpr size_t kSweepShards = 6;

TEST_F(PlanRefusesEveryCallE2E, TheSweepsPartsHoldEveryCommandOnce) {
  std::set<std::vector<std::string>> dealt;
  for (size_t shard = 0; shard < kSweepShards; ++shard)
    for (auto& command : shardOfCommands(shard, kSweepShards)) EXPECT_TRUE(dealt.insert(command).second);
  EXPECT_GT(dealt.size(), 150u);
  // Every group's commands are dealt with it: the parent of each is dealt.
  for (const auto& command : dealt) {
    if (command.size() < 2) continue;
    EXPECT_TRUE(dealt.count({command.begin(), command.end() - 1}) > 0) << fmt::format("{}", fmt::join(command, " "));
  }
}

// The refusing platform refuses a call without the bearer as the real one
// does, a stream's included, before it speaks of the plan: a refusal the
// sweep finds printed was given to a call that carried the bearer.
TEST_F(PlanRefusesEveryCallE2E, ACallWithoutTheBearerIsRefusedBeforeThePlanIs) {
  const std::string stream = "/zolvane.sandbox.runtime.session.v1.Sessions/RunCI";
  for (const std::string& method : {stream, std::string("/zolvane.platform.iam.v2.GroupsService/GetGroup")}) {
    for (bool bearer : {false, true}) {
      grpc::GenericStub stub(grpc::CreateChannel(api_->address(), grpc::InsecureChannelCredentials()));
      grpc::ClientContext call;
      call.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(10));
      if (bearer) call.AddMetadata("authorization", "Bearer " + token_);
      grpc::Slice empty("");  // an empty request message, which every request type reads
      grpc::ByteBuffer request(&empty, 1), response;
      grpc::CompletionQueue queue;
      grpc::Status status;
      auto rpc = stub.PrepareUnaryCall(&call, method, request, &queue);
      rpc->StartCall();
      rpc->Finish(&response, &status, &status);
      void* tag = nullptr;
      bool ok = false;
      ASSERT_TRUE(queue.Next(&tag, &ok));
      queue.Shutdown();
      while (queue.Next(&tag, &ok)) {
      }
      EXPECT_EQ(status.error_code(),
                bearer ? grpc::StatusCode::RESOURCE_EXHAUSTED : grpc::StatusCode::UNAUTHENTICATED)
          << method << (bearer ? " with" : " without") << " the bearer: " << status.error_message();
    }
  }
}

// A part of the sweep, bare or with a name after each command.
class PlanRefusalSweepE2E : public PlanRefusesEveryCallE2E,
                            public ::testing::WithParamInterface<std::tuple<size_t, std::string>> {};

// The sweep reaches the platform: most listings and lookups call it before
// they need anything from the user, and most commands that take a name
// (an organization, a repository, a role) look it up there first.
TEST_P(PlanRefusalSweepE2E, EveryCommandPrintsTheRefusalWithNoColourOfTheServers) {
  const auto [shard, word] = GetParam();
  EXPECT_FALSE(sweep(shardOfCommands(shard, kSweepShards), word).empty());
}

INSTANTIATE_TEST_SUITE_P(Parts, PlanRefusalSweepE2E,
                         ::testing::Combine(::testing::Range<size_t>(0, kSweepShards),
                                            ::testing::Values(std::string(), std::string("acme"))),
                         [](const auto& info) {
                           return fmt::format("part{}{}", std::get<0>(info.param),
                                              std::get<1>(info.param).empty() ? "" : "_named");
                         });

}  // namespace
}  // namespace zolva::testing
