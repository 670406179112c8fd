// .zolvane/ci/identities.yaml and its trust section as `checks validate`
// refuses them, and the lowering rule on checks holding a github identity.
#include <gtest/gtest.h>

#include "checks/authored/authored.h"
#include "checks/authored/parser.h"
#include "diagnostic_lines.h"

namespace zolva::authored {
namespace {

// Parse receives the identity file under this path and identitiesAt builds the expected refusals
// from the same constant, so input and expectation stay in step. The second document case spells
// the path out, because that refusal has no line or column.
constexpr char kFile[] = ".zolvane/ci/identities.yaml";

// Runs Parse over a three-file tree, so a case varies just the identity text and, where needed,
// the check file. The default check c in go.yaml names no identity and is accepted by itself, so
// the refusals come from the identity file. Its place is also why the selectors below read
// go.checks.c.
Result withIdentities(const std::string& text, const std::string& check = "version: 1\nchecks:\n  c: {cmd: [t]}\n") {
  // The environment file has to be present: a check that picks no environment is refused when
  // env/default.yaml is missing, and that refusal would join the wanted lines.
  return Parse({{".zolvane/ci/env/default.yaml", "version: 1\nenvironment: {}\n"},
                {".zolvane/ci/go.yaml", check},
                {kFile, text}});
}

// A refusal in the identity file.
std::string identitiesAt(int line, int col, const std::string& msg) { return diagnosticAt(kFile, line, col, msg); }

// One identity `deploy` whose body (indented by four) follows.
std::string identity(const std::string& body) { return "version: 1\nidentities:\n  deploy:\n" + body; }

// An allow list that is accepted as it stands: a presubmit run with a full target_ref. It is
// indented for the body of identity() and ends in a newline so that further keys can follow. Being
// a char array, it needs std::string around one operand where it is joined to another literal.
constexpr char kRun[] = "    allow: [{run: presubmit, target_ref: refs/heads/main}]\n";

TEST(Identities, TheFileAndEachIdentity) {
  auto ok = withIdentities(identity("    checks: [go.checks.c]\n    audiences: [a]\n" + std::string(kRun)));
  // The streamed text is evaluated only when the assertion fails, so front() is not called on the
  // empty list of a passing run.
  ASSERT_TRUE(ok.Diagnostics.empty()) << lines(ok).front();
  // A selector is stored split at its dots: go.checks.c gives three parts, and index 2 is the
  // check name.
  EXPECT_EQ(ok.Identities.at("deploy").Checks.front()[2], "c");
  // A file holding just a comment passes, whereas one with identities and no version is refused in
  // the table below.
  EXPECT_TRUE(withIdentities("# nothing yet\n").Diagnostics.empty());

  // Shared start of most bodies below. Adding or moving a key here shifts the line numbers the
  // cases expect.
  const std::string base = "    checks: [go.checks.c]\n    audiences: [a]\n";
  struct {
    const char* name;
    std::string text;
    std::vector<std::string> want;
  } cases[] = {
      {"second document", identity(base + kRun) + "---\nx: 1\n",
       {".zolvane/ci/identities.yaml: identity file must contain one YAML document"}},
      {"quoted version", "version: \"1\"\nidentities: {}\n", {identitiesAt(1, 10, "identity version must be 1")}},
      {"missing version", "identities: {}\n", {identitiesAt(1, 1, "identity file requires version and identities")}},
      {"a capital", "version: 1\nidentities:\n  Deploy:\n" + base + kRun, {identitiesAt(3, 3, "invalid identity name \"Deploy\"")}},
      {"middle is not checks", identity("    checks: [go.jobs.c]\n    audiences: [a]\n" + std::string(kRun)),
       {identitiesAt(4, 14, "invalid check selector \"go.jobs.c\": want workflow.checks.name, where workflow and name are "
                  "literal or a whole \"*\""),
        identitiesAt(4, 5, "identity requires nonempty checks, audiences, and allow")}},
      {"two parts", identity("    checks: [go.c]\n    audiences: [a]\n" + std::string(kRun)),
       {identitiesAt(4, 14, "check selector \"go.c\" must be workflow.checks.name"),
        identitiesAt(4, 5, "identity requires nonempty checks, audiences, and allow")}},
      {"bare branch", identity(base + "    allow: [{run: presubmit, target_ref: main}]\n"),
       {identitiesAt(6, 13, "presubmit requires a full target_ref and no ref")}},
      {"postsubmit with target_ref",
       identity(base + "    allow: [{run: postsubmit, ref: refs/heads/main, target_ref: refs/heads/main}]\n"),
       {identitiesAt(6, 13, "postsubmit requires a full ref and no target_ref")}},
      {"duplicate audience", identity("    checks: [go.checks.c]\n    audiences: [a, a]\n" + std::string(kRun)),
       {identitiesAt(5, 20, "duplicate audience \"a\"")}},
      {"gcp audience unlisted",
       identity(base + kRun +
                "    gcp: {audience: b, provider: projects/1/locations/global/workloadIdentityPools/p/providers/q}\n"),
       {identitiesAt(4, 5, "gcp audience must be listed in identity audiences")}},
      {"ring without trust", identity(base + kRun + "    ring: \"2\"\n"),
       {identitiesAt(7, 11, "identity \"deploy\" sets ring, which requires the file's trust section")}},
      {"unknown key", identity(base + kRun + "    aws: {}\n"), {identitiesAt(7, 5, "unknown identity key \"aws\"")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Whole lists are compared, so an extra refusal, a missing one, a changed order or a shifted
    // position fails the case.
    EXPECT_EQ(lines(withIdentities(c.text)), c.want);
  }
}

TEST(Identities, GitHubSections) {
  std::string labels;
  // Builds l0, l1 and so on up to l16: 17 distinct names, one over the limit of 16, so the count
  // rule fires without the duplicate rule.
  for (int i = 0; i < 17; ++i) labels += (i ? ", l" : "l") + std::to_string(i);
  // Audiences are left out because a github identity that sets them is refused, which the last
  // expectation of this test covers.
  const std::string base = "    checks: [go.checks.c]\n" + std::string(kRun);
  struct {
    const char* name;
    std::string github;
    // An empty list means the section is accepted, as for an sts delegation with labels and no
    // permissions. When contents and issues are both refused, no usable permission remains, so a
    // third refusal follows at the section's opening brace.
    std::vector<std::string> want;
  } cases[] = {
      {"labels need write", "{permissions: {pull-requests: read}, labels: [ok]}",
       {identitiesAt(6, 58, "github labels require pull-requests: write")}},
      {"sts alone with labels", "{sts: {url: \"https://octo-sts.dev\", policy: ci}, labels: [ok]}", {}},
      {"17 labels", "{permissions: {pull-requests: write}, labels: [" + labels + "]}",
       {identitiesAt(6, 59, "github labels lists 17 labels; at most 16 are allowed")}},
      {"label problems", "{permissions: {pull-requests: write}, labels: [\"50%\", \"...\", ok, ok]}",
       {identitiesAt(6, 60, "github label \"50%\" cannot be matched: a label must not contain /, \\, or %"),
        identitiesAt(6, 67, "github label \"...\" cannot be matched: a label must not consist only of dots"),
        identitiesAt(6, 78, "duplicate github label \"ok\"")}},
      {"implied and unsupported", "{permissions: {contents: read, issues: write}}",
       {identitiesAt(6, 28, "github permission \"contents\" is implied: contents and metadata read accompany every github "
                  "identity"),
        identitiesAt(6, 44, "github permission \"issues\" is not supported: version 1 accepts only pull-requests"),
        identitiesAt(6, 13, "github identity requires nonempty permissions or an sts delegation")}},
      {"upper-case scheme", "{sts: {url: \"HTTPS://octo-sts.dev\", policy: ci}}",
       {identitiesAt(6, 25, "github sts url \"HTTPS://octo-sts.dev\" must be an HTTPS origin such as https://octo-sts.dev, "
                  "with no port, path, query, or trailing slash")}},
      {"trailing slash", "{sts: {url: \"https://octo-sts.dev/\", policy: ci}}",
       {identitiesAt(6, 25, "github sts url \"https://octo-sts.dev/\" must be an HTTPS origin such as https://octo-sts.dev, "
                  "with no port, path, query, or trailing slash")}},
      {"port", "{sts: {url: \"https://octo-sts.dev:443\", policy: .ci}}",
       {identitiesAt(6, 25, "github sts url \"https://octo-sts.dev:443\" must be an HTTPS origin such as "
                  "https://octo-sts.dev, with no port, path, query, or trailing slash"),
        identitiesAt(6, 61, "github sts policy \".ci\" must name a trust policy file stem: letters, digits, '.', '_', or "
                  "'-', not starting with '.'")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(lines(withIdentities(identity(base + "    github: " + c.github + "\n"))), c.want);
  }
  // Two rules about the identity itself are broken at once, and both are reported at the start of
  // its body, audiences first. The expected vector is wrapped in parentheses because the
  // preprocessor would otherwise split the macro's arguments at the commas inside the braces.
  EXPECT_EQ(lines(withIdentities(identity(
                "    checks: [go.checks.c]\n    audiences: [a]\n    allow: [{run: postsubmit, ref: refs/heads/main}]\n"
                "    github: {permissions: {pull-requests: read}}\n"))),
            (std::vector<std::string>{
                identitiesAt(4, 5, "github identity must not set audiences: a GitHub installation token has no audience"),
                identitiesAt(4, 5, "github identity allows only presubmit runs: postsubmit writes need verified landing "
                         "provenance")}));
}

TEST(Identities, TrustSection) {
  auto trust = [](const std::string& extra, const std::string& ring = "\"2\"") {
    return "version: 1\nidentities:\n  deploy:\n    checks: [go.checks.c]\n    audiences: [a]\n" + std::string(kRun) +
           "    ring: " + ring + "\ntrust:\n  groups:\n    core: {github: {org: acme}}\n"
           "  subrings:\n    core: {authors: core}\n  github_token: \"0\"\n" + extra;
  };
  // Ring 2 is in landed while 0 and 1.core share prs, so no ring is in two pools. The seed is
  // accepted because landed holds exactly ring 2.
  auto ok = withIdentities(trust("  cache:\n    landed: {rings: [\"2\"]}\n    prs: {rings: [\"0\", 1.core], seed: landed}\n"));
  ASSERT_TRUE(ok.Diagnostics.empty()) << lines(ok).front();
  ASSERT_TRUE(ok.Trust.has_value());
  EXPECT_EQ(ok.Trust->Identities.at("deploy").String(), "2");
  // Ring 1 is looked up together with subrings: core matches the 1.core entry of prs.
  EXPECT_EQ(ok.Trust->PoolFor(1, {"core"}), "prs");

  // One mistake may list several refusals. Pool b claims ring 2, which pool a already has, and is
  // then also refused for having no rings. Unnamed groups are reported by name, aa before zz
  // although zz is written first; mm is spared that refusal because subring s names it.
  struct {
    const char* name;
    std::string text;
    std::vector<std::string> want;
  } cases[] = {
      {"unknown subring", trust("", "1.docs"), {identitiesAt(7, 11, "identity deploy ring names unknown subring \"docs\"")}},
      {"two pools hold ring 2", trust("  cache:\n    a: {rings: [\"2\"]}\n    b: {rings: [\"2\"]}\n"),
       {identitiesAt(16, 17, "cache pool \"b\": ring 2 is already in pool \"a\": a ring is in at most one pool"),
        identitiesAt(16, 8, "cache pool \"b\" needs rings")}},
      {"seed of rings 2 and 0", trust("  cache:\n    a: {rings: [\"2\", \"0\"]}\n    b: {rings: [1.core], seed: a}\n"),
       {identitiesAt(16, 32, "cache pool \"b\": seed \"a\" must have rings exactly [2]: only landed code writes a seed")}},
      {"seeds itself", trust("  cache:\n    a: {rings: [\"2\"], seed: a}\n"),
       {identitiesAt(15, 29, "cache pool \"a\" seeds from itself")}},
      {"unnamed groups in name order",
       "version: 1\nidentities: {}\ntrust:\n  groups:\n    zz: {github: {user: [octocat]}}\n"
       "    aa: {github: {team: acme/ops}}\n    mm: {github: {org: acme, team: acme/x}}\n"
       "  subrings:\n    s: {authors: [mm]}\n  github_token: \"2\"\n",
       {identitiesAt(7, 18, "trust group \"mm\" github needs exactly one of org, team, user, or app"),
        identitiesAt(4, 3, "trust group \"aa\" is not named by any subring's authors"),
        identitiesAt(4, 3, "trust group \"zz\" is not named by any subring's authors")}},
      {"no github_token", "version: 1\nidentities: {}\ntrust:\n  groups: {g: {github: {org: acme}}}\n"
                          "  subrings: {s: {authors: g}}\n",
       {identitiesAt(4, 3, "trust requires groups, subrings, and github_token")}},
      {"accounts", "version: 1\nidentities: {}\ntrust:\n  groups:\n    g:\n      github:\n        app:\n          renovate[bot]: 0\n"
                   "  subrings: {s: {authors: [g, h]}}\n  github_token: \"1\"\n",
       {identitiesAt(8, 26, "trust group \"g\": app \"renovate[bot]\" must map to its numeric GitHub account ID"),
        identitiesAt(8, 11, "trust group \"g\": invalid app \"renovate[bot]\" (an app is named by its slug, without [bot])"),
        identitiesAt(9, 27, "subring \"s\": authors names unknown group \"h\""),
        identitiesAt(10, 17, "trust github_token: ring \"1\" must be 0, 1.<subring>, or 2")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(lines(withIdentities(c.text)), c.want);
  }
}

TEST(Identities, ZolvaneBindings) {
  auto r = withIdentities(identity(
      "    checks: [go.checks.c]\n    audiences: [a]\n" + std::string(kRun) +
      "    zolvane:\n      console-api.zolvane.dev: {identity: x, exchange_audience: b, role: registry.pull, scopes: [y]}\n"));
  EXPECT_EQ(lines(r), (std::vector<std::string>{
                          identitiesAt(8, 32, "unsupported role \"registry.pull\" for \"console-api.zolvane.dev\""),
                          identitiesAt(4, 5, "zolvane exchange audience must be listed in identity audiences")}));
}

TEST(Identities, GitHubIdentityNeedsEgressAndPresubmit) {
  const std::string file = identity("    checks: [\"*.checks.*\"]\n" + std::string(kRun) +
                                    "    github: {permissions: {pull-requests: write}}\n");
  auto noEgress = withIdentities(file, "version: 1\nchecks:\n  c: {cmd: [t], identity: deploy, trigger: postsubmit}\n");
  EXPECT_EQ(lines(noEgress),
            (std::vector<std::string>{
                ".zolvane/ci/go.yaml:3:17: check c: github identity deploy needs `network: {egress: [api.github.com]}` "
                "(or `*.github.com`); `*` and address ranges do not name the host the token is for",
                ".zolvane/ci/go.yaml:3:17: check c: github identity deploy is presubmit-only — the token is minted for "
                "a pull request, and a postsubmit run has none"}));
  // No trigger is given and the presubmit rule stays silent, so leaving trigger out satisfies it.
  auto fine = withIdentities(
      file, "version: 1\nchecks:\n  c: {cmd: [t], identity: deploy, network: {egress: [api.github.com]}}\n");
  EXPECT_TRUE(fine.Diagnostics.empty()) << lines(fine).front();
  // With the token as well, only the token is refused: never the egress or presubmit rules.
  auto token = withIdentities(file,
                              "version: 1\nchecks:\n  c: {cmd: [t], identity: deploy, github-token: read, trigger: "
                              "postsubmit, network: {egress: [api.github.com]}}\n");
  // The position is again that of the identity key in column 17, although the text asks for
  // github-token to be dropped.
  EXPECT_EQ(lines(token), (std::vector<std::string>{
                              ".zolvane/ci/go.yaml:3:17: check c: identity deploy is a github identity, which already "
                              "includes contents and metadata read; drop `github-token: read`"}));
}

}  // namespace
}  // namespace zolva::authored
