// `zolva libraries policy` as an administrator meets it: the built program
// against the groups fake and the stateful library-policy fake, both
// refusing calls without the cached token; each test checks what reached
// the fake as well as what was printed.
#include <google/protobuf/util/json_util.h>
#include <gtest/gtest.h>

#include "base/json.h"
#include "iam_program_fixture.h"
#include "support/run_program.h"
#include "tests/e2e/call_json.h"
#include "tests/fake/iam/groups_service.h"
#include "tests/fake/platform/library_policies_service.h"

namespace zolva::testing {
namespace {

namespace lib = ::zolvane::platform::libraries;

// Policy IDs in these tests are a forty-character owner, a slash and a suffix. Policies under
// kSystemRoot are usable from acme, while those under kOtherRoot must not show up in its listings.
const std::string kSystemRoot(40, 'c');
const std::string kOtherRoot(40, 'd');

// Tests seed fake_.state through the helpers, run the program with the inherited zolva(), and then
// read the same state back, both the stored objects and the recorded calls. Each test has its own
// fixture object, so nothing seeded here reaches another test. Calls add up within a test, which
// is why many checks take the last one with back().
class LibrariesPolicyE2E : public IAMProgramTest {
 protected:
  void SetUp() override {
    std::vector<grpc::Service*> services = fake_.services();
    // The groups fake joins the list before StartPlatform takes it, so that the name acme can be
    // resolved by the same platform that serves the policies.
    services.push_back(&groups_);
    StartPlatform([this](const std::string& bearer) { fake_.state.SetBearer(bearer); }, services);
    // This is the ID that "--parent acme" must resolve to, and tests expect it as parentId in the
    // requests.
    acme_ = groups_.AddOrganization("acme").uid();
  }

  // Takes the protobuf JSON form, with camelCase fields and full enum names. A bad literal marks
  // the test as failed but does not stop it, since a function that returns a value cannot use
  // ASSERT.
  lib::LibraryPolicy& policy(const std::string& json) {
    lib::LibraryPolicy p;
    EXPECT_TRUE(google::protobuf::util::JsonStringToMessage(json, &p).ok()) << json;
    return fake_.state.PutPolicy(p);
  }
  // For the suffix 00000000000000c1 the returned ID is forty times c, a slash and that suffix.
  std::string system(const std::string& name, const std::string& suffix) {
    return policy(R"({"id":")" + kSystemRoot + "/" + suffix + R"(","name":")" + name +
                  R"(","policyType":"LIBRARY_POLICY_TYPE_SYSTEM"})")
        .id();
  }
  // Stores the binding directly, without running the program, and returns the ID found on the
  // stored copy, since none is set here. The policy need not exist: BindingCommands binds an
  // unknown one on purpose.
  std::string bind(const std::string& org, const std::string& policyID, lib::Ecosystem e,
                   lib::LibraryPolicyBindingMode mode) {
    lib::LibraryPolicyBinding b;
    b.set_policy(policyID);
    b.set_ecosystem(e);
    b.set_mode(mode);
    return fake_.state.PutBinding(org, b).id();
  }
  std::vector<fake::RecordedCall> calls(const std::string& service, const std::string& method) {
    return fake_.state.Calls(fake::librarypolicies::Method(service, method));
  }

  std::string acme_;
  fake::librarypolicies::LibraryPoliciesFake fake_;
  fake::iam::GroupsService groups_;
};

TEST_F(LibrariesPolicyE2E, ListShowsSystemAndOwnPoliciesOverEveryPage) {
  // Four policies are stored and three are visible to acme, so pages of two take two calls. A
  // program that stopped after the first page would miss a row.
  fake_.state.SetPageSize(2);
  system("trusted", "00000000000000c1");
  // The description holds colour codes and a line break. The table must drop them all without
  // putting a space in their place, which gives "No rednew line".
  policy(R"({"id":")" + acme_ + R"(/00000000000000a1","name":"strict","policyType":"LIBRARY_POLICY_TYPE_CUSTOM",
      "cooldownDays":0,"description":"No \u001b[31mred\u001b[0m\nnew line"})");
  policy(R"({"id":")" + kOtherRoot + R"(/00000000000000a2","name":"theirs","policyType":"LIBRARY_POLICY_TYPE_CUSTOM"})");
  policy(R"({"id":")" + acme_ + R"(/00000000000000a3","name":"slow","policyType":"LIBRARY_POLICY_TYPE_CUSTOM",
      "cooldownDays":14})");

  auto r = zolva({"libraries", "policy", "list", "--parent", "acme", "-o", "table"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 5u) << r.out;  // the header, its rule and the rows
  for (const char* h : {"NAME", "TYPE", "COOLDOWN", "DESCRIPTION"}) EXPECT_TRUE(has(lines[0], h)) << lines[0];
  // The three rows cover the three forms of the cooldown: unset prints as default, 0 as disabled,
  // and 14 as the number.
  EXPECT_TRUE(has(lines[2], "trusted") && has(lines[2], "SYSTEM") && has(lines[2], "default"));
  EXPECT_TRUE(has(lines[3], "strict") && has(lines[3], "CUSTOM") && has(lines[3], "disabled"));
  EXPECT_TRUE(has(lines[3], "No rednew line")) << lines[3];
  EXPECT_TRUE(has(lines[4], "slow") && has(lines[4], "14"));
  EXPECT_FALSE(has(r.out, "theirs"));
  EXPECT_FALSE(has(r.out, "\x1b["));

  auto listed = calls("LibraryPolicies", "ListPolicies");
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(requestOf(listed[0])["parentId"], acme_);
  // The program leaves the page size to the service and only passes on the token it was given, p2
  // here.
  EXPECT_FALSE(requestOf(listed[0]).contains("pageSize"));
  EXPECT_EQ(requestOf(listed[1])["pageToken"], "p2");
  EXPECT_EQ(listed[0].Metadata("authorization").substr(0, 7), "Bearer ");

  auto json = zolva({"libraries", "policy", "list", "--parent", "acme", "-o", "json"});
  ASSERT_EQ(json.status, 0) << json.err;
  auto doc = nlohmann::json::parse(json.out);
  EXPECT_EQ(doc["items"].size(), 3u);
  // totalCount is a JSON string, so comparing it with the number 3 would fail.
  EXPECT_EQ(doc["totalCount"], "3");

  auto csv = zolva({"libraries", "policy", "list", "--parent", "acme", "-o", "csv"});
  ASSERT_EQ(csv.status, 0) << csv.err;
  EXPECT_TRUE(has(csv.err, "Warning: csv is not a supported output for this command, using default output "
                                "format.\n\n"));
  // The fallback must print exactly what the table run printed. This holds because nothing changes
  // the stored policies between the runs, and because the warning goes to the error stream.
  EXPECT_EQ(csv.out, r.out);
}

TEST_F(LibrariesPolicyE2E, AnOrganizationWithoutPoliciesIsNotEntitled) {
  // The store is not empty, but its one policy belongs to another organization. The refusal must
  // therefore follow from what acme can see.
  policy(R"({"id":")" + kOtherRoot + R"(/00000000000000a2","name":"theirs","policyType":"LIBRARY_POLICY_TYPE_CUSTOM"})");
  for (const char* format : {"table", "json"}) {
    auto r = zolva({"libraries", "policy", "list", "--parent", "acme", "-o", format});
    EXPECT_EQ(r.status, 1) << format;
    EXPECT_TRUE(has(r.err, "You are not entitled to use Libraries Policies.")) << r.err;
    EXPECT_TRUE(has(r.err, "To enable this feature, contact your Customer Success Team.")) << r.err;
    // Even with -o json nothing is printed on stdout, so a script reading it gets no half answer.
    EXPECT_TRUE(r.out.empty()) << r.out;
  }
}

TEST_F(LibrariesPolicyE2E, RefusalsComeBeforeAnyCall) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // Each row gives the arguments after "libraries policy" and a part of the expected message. An
  // empty --mode is refused although leaving the flag out is accepted in later tests, so an empty
  // value does not count as absent.
  const Case cases[] = {
      {{"create", "--name", "x", "--block", "purl=pkg:npm/left-pad@*"},
       "a PURL is not a glob, so \"*\" matches nothing. Omit the version to block every version"},
      {{"create", "--name", "x", "--allow", "purl=pkg:pypi/requests,override-malware=true"},
       "a justification is required to relax the malware gate"},
      {{"create", "--name", "x", "--block", "purl=pkg:maven/g/a?type=jar"}, "Drop them (e.g. pkg:maven/g/a)"},
      {{"create", "--name", "x", "--block", "pkg:npm/x"}, "\"pkg:npm/x\" is not a key=value pair"},
      {{"create", "--name=-x"}, "invalid --name \"-x\": must not start with '-'"},
      {{"update", "p", "--replace-block", "--remove-block", "x"}, "none of the others can be"},
      {{"update", "p", "--remove-allow", "purl="}, "invalid --remove-allow \"purl=\": purl is required"},
      {{"enable", "p", "--policy", "q"}, "specify the policy either as a positional argument or with --policy"},
      {{"disable"}, "a policy is required: pass it as an argument or with --policy"},
      {{"enable", "p", "--mode", ""}, "invalid mode \"\": must be ENFORCE or PREVIEW"},
      {{"enable", "p", "--ecosystem", "cobol"}, "invalid ecosystem \"cobol\""},
      {{"binding", "create", "--policy", "p", "--mode", "dry-run"}, "DRY_RUN was renamed to PREVIEW"},
      {{"binding", "update", "abc", "--mode", "preview"}, "abc is not a valid binding ID"},
      {{"binding", "delete", "abc"}, "abc is not a valid binding ID"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"libraries", "policy"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), {"--parent", "acme"});
    // Binding update and delete run without --parent, as in BindingCommands, so the two arguments
    // just added are cut off again. The test on args[0] must come first: {"disable"} has no
    // args[1].
    if (c.args[0] == "binding" && (c.args[1] == "update" || c.args[1] == "delete")) args.resize(args.size() - 2);
    auto r = zolva(args);
    EXPECT_EQ(r.status, 1) << c.args[0] << " " << r.err;
    EXPECT_TRUE(has(r.err, c.message)) << c.message << "\n" << r.err;
  }
  // No case clears the recorded calls, so this one check covers every row for the library-policy
  // services.
  EXPECT_TRUE(fake_.state.Calls().empty());
}

TEST_F(LibrariesPolicyE2E, CreateSendsTheEntriesAsWrittenAndWarnsOfOverlap) {
  system("trusted", "00000000000000c1");
  // The block and allow entries differ only in case and still count as an overlap, and the warning
  // quotes the allow entry as typed. The licenses " MIT " and "mit" are trimmed and compared
  // without case, so only "MIT" is sent.
  auto r = zolva({"libraries", "policy", "create", "--name", "strict", "--parent", "acme", "--cooldown-days", "0",
                  "--description", "Ours", "--block", "purl=pkg:npm/left-pad", "--block", "purl=pkg:npm/left-pad",
                  "--allow", "purl=pkg:npm/Left-Pad,override-cooldown=true", "--blocked-license", " MIT ",
                  "--blocked-license", "mit"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.err, "Warning: these purls are on both the block and allow lists; block always wins, so "
                              "the allow entries have no effect: pkg:npm/Left-Pad"))
      << r.err;
  EXPECT_TRUE(has(r.out, "Policy created.\n  ID: " + acme_ + "/"));
  EXPECT_TRUE(has(r.out, "  Type: CUSTOM\n  Cooldown: disabled\n"));
  auto made = calls("LibraryPolicies", "CreatePolicy");
  ASSERT_EQ(made.size(), 1u);
  auto req = requestOf(made[0]);
  EXPECT_EQ(req["parentId"], acme_);
  // A cooldown of 0 has to be sent explicitly, because it means disabled. Without the flag the
  // field must be absent, as the plain policy below shows.
  EXPECT_EQ(req["policy"]["cooldownDays"], 0);
  EXPECT_EQ(req["policy"]["blockList"].size(), 2u);  // create keeps duplicates
  EXPECT_EQ(req["policy"]["allowList"][0]["purl"], "pkg:npm/Left-Pad");
  EXPECT_EQ(req["policy"]["blockedLicenses"], nlohmann::json::array({"MIT"}));

  auto plain = zolva({"libraries", "policy", "create", "--name", "plain", "--parent", "acme", "-o", "json"});
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_FALSE(requestOf(calls("LibraryPolicies", "CreatePolicy").back())["policy"].contains("cooldownDays"));
  EXPECT_EQ(nlohmann::json::parse(plain.out)["name"], "plain");
}

TEST_F(LibrariesPolicyE2E, UpdateMergesIntoTheStoredPolicy) {
  system("trusted", "00000000000000c1");
  const std::string id = policy(R"({"id":")" + acme_ + R"(/00000000000000a1","name":"strict",
      "policyType":"LIBRARY_POLICY_TYPE_CUSTOM","description":"keep","cooldownDays":5,
      "blockList":[{"purl":"pkg:npm/a"},{"purl":"pkg:npm/b"}],
      "allowList":[{"purl":"pkg:pypi/x","bypassCooldown":true},{"purl":"pkg:pypi/Foo_Bar","bypassCooldown":true,
      "justification":"old"}],"blockedLicenses":["GPL-3.0"]})")
                             .id();
  // Matching ignores case and, for PyPI, the choice of underscore or hyphen. Blocking pkg:NPM/A
  // finds the stored pkg:npm/a and adds nothing, and removing the quoted pkg:npm/B takes out
  // pkg:npm/b, which leaves one block entry. The license matches GPL-3.0 and keeps its stored
  // spelling.
  auto r = zolva({"libraries", "policy", "update", "strict", "--parent", "acme", "--allow",
                  "purl=pkg:pypi/foo-bar,override-cooldown=true", "--blocked-license", " gpl-3.0 ", "--block",
                  "purl=pkg:NPM/A", "--remove-block", "purl=\"pkg:npm/B\""});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.out, "Policy updated.\n  ID: " + id)) << r.out;
  auto sent = requestOf(calls("LibraryPolicies", "UpdatePolicy").back());
  EXPECT_EQ(sent["id"], id);
  // Neither the description nor the cooldown was given, so the request repeats the stored values.
  EXPECT_EQ(sent["description"], "keep");
  EXPECT_EQ(sent["cooldownDays"], 5);
  EXPECT_FALSE(sent.contains("policyType"));
  EXPECT_EQ(sent["blockList"], nlohmann::json::parse(R"([{"purl":"pkg:npm/a"}])"));
  // The new entry takes the place of pkg:pypi/Foo_Bar at index 1 as a whole: it has the new
  // spelling, and the old justification is gone.
  EXPECT_EQ(sent["allowList"][1], nlohmann::json::parse(R"({"purl":"pkg:pypi/foo-bar","bypassCooldown":true})"));
  EXPECT_EQ(sent["blockedLicenses"], nlohmann::json::array({"GPL-3.0"}));

  // Here the policy is named by its ID instead of its name. Using --replace-block without any
  // --block empties the list, an empty description clears the text, and -1 goes out as it is.
  auto cleared = zolva({"libraries", "policy", "update", id, "--parent", "acme", "--replace-block", "--description",
                        "", "--cooldown-days", "-1"});
  ASSERT_EQ(cleared.status, 0) << cleared.err;
  sent = requestOf(calls("LibraryPolicies", "UpdatePolicy").back());
  EXPECT_FALSE(sent.contains("blockList"));
  EXPECT_FALSE(sent.contains("description"));
  EXPECT_EQ(sent["cooldownDays"], -1);
  // The allow list was not mentioned and still has both entries, so the second update started from
  // the stored policy.
  EXPECT_EQ(sent["allowList"].size(), 2u);

  // Policy names are matched by case, so "Strict" does not find "strict".
  auto missing = zolva({"libraries", "policy", "update", "Strict", "--parent", "acme"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_TRUE(has(missing.err, "policy \"Strict\" not found under organization " + acme_)) << missing.err;
}

TEST_F(LibrariesPolicyE2E, DescribeAndDelete) {
  const std::string id = policy(R"({"id":")" + acme_ + R"(/00000000000000a1","name":"strict",
      "policyType":"LIBRARY_POLICY_TYPE_CUSTOM","allowList":[{"purl":"pkg:pypi/r","bypassCooldown":true,
      "bypassMalware":true,"justification":"vetted\ninternally"},{"purl":"pkg:pypi/m","bypassMalware":true,
      "justification":"x"}]})")
                             .id();
  auto r = zolva({"libraries", "policy", "describe", "strict", "--parent", "acme"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The line break inside the first justification is removed, which keeps each justification on
  // one line. Each entry lists just the overrides it has, and the unset cooldown prints as
  // default.
  EXPECT_EQ(r.out, "ID: " + id +
                       "\nName: strict\nType: CUSTOM\nCooldown: default\nBlock list (0):\nAllow list (2):\n"
                       "  - pkg:pypi/r (override-cooldown, override-malware)\n      justification: vettedinternally\n"
                       "  - pkg:pypi/m (override-malware)\n      justification: x\nBlocked licenses (0):\n");

  // Under -o json the deleted line goes to the error stream; stdout holds nothing.
  auto json = zolva({"libraries", "policy", "delete", id, "--parent", "acme", "-o", "json"});
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_TRUE(json.out.empty()) << json.out;
  EXPECT_TRUE(has(json.err, "Policy \"" + id + "\" deleted.")) << json.err;
  EXPECT_EQ(requestOf(calls("LibraryPolicies", "DeletePolicy").back())["id"], id);
  // The described policy was the only one stored, so an empty store shows that the delete took
  // effect.
  EXPECT_TRUE(fake_.state.Policies().empty());
}

TEST_F(LibrariesPolicyE2E, EnableReportsAClashAndReusesItsOwnBinding) {
  const std::string a = system("trusted", "00000000000000c1");
  const std::string b = system("strict", "00000000000000c2");
  // The policy "strict" already enforces PYTHON for acme. The three runs below meet this one
  // binding as another policy, as the same policy in the same mode, and as the same policy in a
  // new mode.
  const std::string bound = bind(acme_, b, lib::PYTHON, lib::LIBRARY_POLICY_BINDING_MODE_ENFORCED);

  auto clash = zolva({"libraries", "policy", "enable", a, "--parent", "acme", "--ecosystem", "python"});
  EXPECT_EQ(clash.status, 1);
  EXPECT_TRUE(has(clash.err, "a PYTHON binding already exists for policy \"strict\" (" + b + ") (binding " +
                                      bound + ", ENFORCE mode); disable that policy first: zolva libraries policy "
                                      "disable " + b + " --ecosystem=PYTHON"))
      << clash.err;
  // The ecosystem was typed in lower case and is sent as the enum name, so the service does the
  // filtering.
  EXPECT_EQ(requestOf(calls("LibraryPolicyBindings", "ListBindings").back())["ecosystem"], "PYTHON");

  // No --mode is given and the answer speaks of ENFORCE, the mode of the existing binding. There
  // is nothing to change, so the run succeeds and, under -o json, keeps stdout empty.
  auto again = zolva({"libraries", "policy", "enable", "--policy", "strict", "--parent", "acme", "--ecosystem",
                      "PYTHON", "-o", "json"});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_TRUE(again.out.empty()) << again.out;
  EXPECT_TRUE(has(again.err, "Policy is already enabled in ENFORCE mode.")) << again.err;

  // The service refuses a PREVIEW binding too: the existing one changes its mode.
  fake_.state.FailNext(fake::librarypolicies::Method("LibraryPolicyBindings", "CreateBinding"), {grpc::StatusCode::ALREADY_EXISTS, "exists"});
  // The forced ALREADY_EXISTS makes the program fall back from creating to updating. The output
  // must therefore show the ID of the old binding and say updated, not created.
  auto preview = zolva({"libraries", "policy", "enable", "strict", "--parent", "acme", "--ecosystem", "python",
                        "--mode", "preview"});
  ASSERT_EQ(preview.status, 0) << preview.err;
  EXPECT_EQ(preview.out, "Libraries policy binding updated.\n  Binding ID: " + bound + "\n  Policy: " + b +
                             "\n  Ecosystem: PYTHON\n  Mode: PREVIEW\n");
  auto change = requestOf(calls("LibraryPolicyBindings", "UpdateBinding").back());
  EXPECT_EQ(change["id"], bound);
  // The mode that users see as PREVIEW is called LOG in the API.
  EXPECT_EQ(change["mode"], "LIBRARY_POLICY_BINDING_MODE_LOG");
}

TEST_F(LibrariesPolicyE2E, DisableDeletesEveryMatchingModeOfTheFirstPage) {
  const std::string b = system("strict", "00000000000000c2");
  // The two PYTHON bindings differ only in mode and the third is for another ecosystem. Since
  // disable is given no mode, both of the first must go and the third must stay.
  bind(acme_, b, lib::PYTHON, lib::LIBRARY_POLICY_BINDING_MODE_ENFORCED);
  bind(acme_, b, lib::PYTHON, lib::LIBRARY_POLICY_BINDING_MODE_LOG);
  const std::string npm = bind(acme_, b, lib::JAVASCRIPT, lib::LIBRARY_POLICY_BINDING_MODE_ENFORCED);

  auto r = zolva({"libraries", "policy", "disable", "strict", "--parent", "acme", "--ecosystem", "python"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Disabled 2 Libraries policy binding(s).\n");
  EXPECT_EQ(calls("LibraryPolicyBindings", "DeleteBinding").size(), 2u);
  ASSERT_EQ(fake_.state.Bindings().size(), 1u);
  EXPECT_EQ(fake_.state.Bindings()[0].id(), npm);

  // Running the same command again finds nothing and still exits with 0, so disabling can be
  // repeated without an error.
  auto none = zolva({"libraries", "policy", "disable", "strict", "--parent", "acme", "--ecosystem", "python", "-o",
                     "json"});
  ASSERT_EQ(none.status, 0) << none.err;
  EXPECT_TRUE(none.out.empty()) << none.out;
  EXPECT_TRUE(has(none.err, "No matching Libraries policy binding to disable.")) << none.err;
}

TEST_F(LibrariesPolicyE2E, BindingCommands) {
  const std::string b = system("strict", "00000000000000c2");
  auto made = zolva({"libraries", "policy", "binding", "create", "--policy", "strict", "--parent", "acme"});
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_TRUE(has(made.out, "Libraries policy binding created.\n  Binding ID: " + acme_ + "/")) << made.out;
  auto req = requestOf(calls("LibraryPolicyBindings", "CreateBinding").back());
  EXPECT_EQ(req["parentId"], acme_);
  // The name "strict" has been resolved to its ID and the mode defaults to ENFORCED. No ecosystem
  // was given, and the comparison of the whole object shows that none is sent.
  EXPECT_EQ(req["binding"], nlohmann::json::parse(R"({"policy":")" + b +
                                                  R"(","mode":"LIBRARY_POLICY_BINDING_MODE_ENFORCED"})"));

  // The same binding is asked for by policy ID this time, and the service's refusal is turned into
  // advice to use "binding update".
  auto twice = zolva({"libraries", "policy", "binding", "create", "--policy", b, "--parent", "acme"});
  EXPECT_EQ(twice.status, 1);
  EXPECT_TRUE(has(twice.err, "a binding already exists for this policy, ecosystem, and mode; use \"binding "
                                  "update\" to change its mode"))
      << twice.err;

  // Three pages, one binding lying under another organization.
  fake_.state.SetPageSize(1);
  bind(kOtherRoot, b, lib::GO, lib::LIBRARY_POLICY_BINDING_MODE_LOG);
  // This policy ID matches no stored policy, so the table has no name to show for it.
  const std::string go = bind(acme_, "unknown-policy", lib::GO, lib::LIBRARY_POLICY_BINDING_MODE_LOG);
  auto table = zolva({"libraries", "policy", "binding", "list", "--parent", "acme"});
  ASSERT_EQ(table.status, 0) << table.err;
  auto lines = Lines(table.out);
  ASSERT_EQ(lines.size(), 4u) << table.out;
  // A binding without an ecosystem is listed as UNKNOWN, and one whose policy cannot be found
  // shows the bare policy ID in the next row.
  EXPECT_TRUE(has(lines[2], "strict") && has(lines[2], "UNKNOWN") && has(lines[2], "ENFORCE"));
  EXPECT_TRUE(has(lines[3], go) && has(lines[3], "unknown-policy") && has(lines[3], "PREVIEW"));
  EXPECT_FALSE(has(table.out, kOtherRoot));
  // Three bindings at one per page make three calls, including the foreign one that the table
  // leaves out. The count has to be taken before the JSON run below, which lists again.
  EXPECT_EQ(calls("LibraryPolicyBindings", "ListBindings").size(), 3u);
  auto json = zolva({"libraries", "policy", "binding", "list", "--parent", "acme", "-o", "json"});
  ASSERT_EQ(json.status, 0) << json.err;
  auto doc = nlohmann::json::parse(json.out);
  EXPECT_EQ(doc["items"].size(), 2u);
  // The total counts what is shown after the foreign binding is dropped, not the three that the
  // service returned.
  EXPECT_EQ(doc["totalCount"], "2");

  auto update = zolva({"libraries", "policy", "binding", "update", go, "--mode", "enforce"});
  ASSERT_EQ(update.status, 0) << update.err;
  // The request holds only the ID and the new mode; policy and ecosystem are not repeated.
  EXPECT_EQ(requestOf(calls("LibraryPolicyBindings", "UpdateBinding").back()),
            nlohmann::json::parse(R"({"id":")" + go + R"(","mode":"LIBRARY_POLICY_BINDING_MODE_ENFORCED"})"));

  auto gone = zolva({"libraries", "policy", "binding", "delete", go});
  ASSERT_EQ(gone.status, 0) << gone.err;
  EXPECT_EQ(gone.out, "Libraries policy binding \"" + go + "\" deleted.\n");
}

TEST_F(LibrariesPolicyE2E, AnEmptyBindingListSaysSoOnTheErrorStreamOnly) {
  // A policy exists but nothing is bound to it. Unlike a policy list without policies, this is a
  // success, and stdout stays empty rather than holding an empty JSON document.
  system("strict", "00000000000000c2");
  auto r = zolva({"libraries", "policy", "binding", "list", "--parent", "acme", "-o", "json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.empty());
  EXPECT_TRUE(has(r.err, "No Libraries policies are currently enabled.")) << r.err;
}

}  // namespace
}  // namespace zolva::testing
