// The client-side checks of a customisation document, through
// buildconfig-probe validate: each refused case prints its message.
#include "probe_fixture.h"

namespace zolva::build {
namespace {

std::string preflightEntries(int n) {
  std::string doc = "guarded_entrypoint: true\npreflight:\n";
  for (int i = 0; i < n; ++i) doc += "  - tcp: host" + std::to_string(i) + ":80\n";
  return doc;
}

constexpr const char* kGuarded = "guarded_entrypoint: true\n";

class ValidateTest : public ProbeTest {
 protected:
  // "ok" or the refusal's message.
  std::string validate(const std::string& doc, bool stored = false) {
    std::vector<std::string> args = {"validate"};
    if (stored) args.push_back("--stored");
    args.push_back(write("doc.yaml", doc));
    auto r = probe(args);
    if (r.status == 0) return r.out.substr(0, r.out.size() - 1);
    return r.err.substr(0, r.err.size() - 1);
  }
};

TEST_F(ValidateTest, CasesPrintTheirMessages) {
  std::string pub = testdata("key.rsa.pub");
  auto keyEntry = [](const std::string& name, const std::string& content) {
    return "contents:\n  runtime_keyring:\n    - name: \"" + name + "\"\n      content: |\n" +
           indented(content, "        ");
  };
  struct Case {
    std::string doc, want;
  } cases[] = {
      {"", "ok"},
      {"environment:\n  ZOLVANE: x\n", "ok"},
      {"annotations:\n  dev.zolvane: x\n", "annotation key \"dev.zolvane\" uses reserved prefix 'dev.zolvane'"},
      {"environment:\n  GUARDED_X: x\n", "environment variable \"GUARDED_X\" uses reserved prefix 'GUARDED_'"},
      {"command_override:\n  mode: bogus\n", "command_override: requires guarded_entrypoint"},
      {std::string(kGuarded) + "command_override:\n  mode: default\n", "ok"},
      {std::string(kGuarded) + "command_override:\n  mode: override\n",
       "command_override.command: must be non-empty when mode is \"override\""},
      {std::string(kGuarded) + "command_override:\n  mode: Override\n  command: [a]\n",
       "command_override.mode: unknown mode \"Override\" (want one of default, prepend, override)"},
      {std::string(kGuarded) + "command_override:\n  command: [\"$$\", \"$HOME\", \"${A_1}\", \"end$\"]\n", "ok"},
      {std::string(kGuarded) + "command_override:\n  command: [ok, \"${1A}\"]\n",
       "command_override.command[1] has an invalid variable name in a ${...} reference"},
      {std::string(kGuarded) + "command_override:\n  command: [\"${}\"]\n",
       "command_override.command[0] has an invalid variable name in a ${...} reference"},
      {std::string(kGuarded) + "command_override:\n  command: [\"${A-B}\"]\n",
       "command_override.command[0] has an invalid variable name in a ${...} reference"},
      {std::string(kGuarded) + "command_override:\n  command: [\"${A\"]\n",
       "command_override.command[0] has an unterminated ${ reference"},
      {preflightEntries(32), "ok"},
      {preflightEntries(33), "preflight: at most 32 entries, got 33"},
      {"preflight:\n  - tcp: a:1\n", "preflight: requires guarded_entrypoint"},
      {std::string(kGuarded) + "preflight:\n  - tcp: a:1\n    path: /x\n",
       "preflight[0]: must set exactly one of tcp or path"},
      {std::string(kGuarded) + "preflight:\n  -\n", "preflight[0]: must set exactly one of tcp or path"},
      {std::string(kGuarded) + "preflight:\n  - path: /x\n    timeout: -1s\n",
       "preflight[0].timeout: must be non-negative, got \"-1s\""},
      {std::string(kGuarded) + "preflight:\n  - path: /x\n    timeout: \"0\"\n    interval: 0s\n", "ok"},
      {std::string(kGuarded) + "preflight:\n  - path: /x\n    interval: soon\n",
       "preflight[0].interval: invalid duration \"soon\": time: invalid duration \"soon\""},
      {std::string(kGuarded) + "preflight:\n  - path: /x\n    on_failure: stop\n",
       "preflight[0].on_failure: unknown value \"stop\" (want one of fail, continue)"},
      {std::string(kGuarded) + "preflight:\n  - path: /a,b\n",
       "preflight[0].path: must not contain ',' or '=', got \"/a,b\""},
      {"fail_mode: closed\n", "fail_mode: requires guarded_entrypoint"},
      {std::string(kGuarded) + "fail_mode: Closed\n", "fail_mode: unknown value \"Closed\" (want closed or open)"},
      // Accounts get the image's own refusals: a user without uid would run as root.
      {"accounts:\n  users:\n    - username: app\n",
       "configured user {app 0 <nil>  } has UID 0 (to run as root, use `run-as: 0`)"},
      {"accounts:\n  users:\n    - uid: 10\n", "configured user { 10 <nil>  } has no configured user name"},
      {"accounts:\n  groups:\n    - gid: 10\n", "configured group { 10 []} has no configured group name"},
      {"accounts:\n  users:\n    - username: app\n      uid: 1000\n", "ok"},
      // Runtime repositories must be https, also behind a tag.
      {"contents:\n  runtime_repositories:\n    - http://user:pw@apk.example.test/main\n",
       "runtime repository \"http://user:xxxxx@apk.example.test/main\": must be an https URL"},
      {"contents:\n  runtime_repositories:\n    - \"@local /srv/apk\"\n",
       "runtime repository \"@local /srv/apk\": must be an https URL"},
      {"contents:\n  runtime_repositories:\n    - \"@mirror https://apk.example.test/main\"\n", "ok"},
      {keyEntry("key.rsa.pub", "headers: kept out\n" + pub + "trailing text\n"), "ok"},
      {keyEntry("-dash", pub), "ok"},
      {keyEntry(".hidden", pub),
       "runtime keyring entry: name \".hidden\" must match ^[a-zA-Z0-9_-][a-zA-Z0-9._-]*$ (a safe /etc/apk/keys filename)"},
      {keyEntry("a/b", pub),
       "runtime keyring entry: name \"a/b\" must match ^[a-zA-Z0-9_-][a-zA-Z0-9._-]*$ (a safe /etc/apk/keys filename)"},
      {keyEntry("k", testdata("leaf.pem")),
       "runtime keyring entry \"k\": expected a PEM PUBLIC KEY block (APK signing keys are PEM RSA public keys, not "
       "certificates or private keys)"},
      {keyEntry("k", testdata("key-only.pem")),
       "runtime keyring entry \"k\": expected a PEM PUBLIC KEY block (APK signing keys are PEM RSA public keys, not "
       "certificates or private keys)"},
      {keyEntry("k", pub + pub), "runtime keyring entry \"k\": multiple PEM blocks found; exactly one public key is allowed"},
      {"contents:\n  runtime_keyring:\n    - name: k\n", "runtime keyring entry \"k\" has no content"},
  };
  for (const Case& c : cases) EXPECT_EQ(validate(c.doc), c.want) << c.doc;
}

TEST_F(ValidateTest, StoredValuesThisClientDoesNotKnowBlockEditing) {
  struct Case {
    std::string doc, want;
  } cases[] = {
      {"fail_mode: \"7\"\n",
       "stored overlay has fail_mode \"7\" which this zolva does not recognize; upgrade zolva before editing this repo"},
      {"command_override:\n  mode: \"12\"\n",
       "stored overlay has command_override.mode \"12\" which this zolva does not recognize; upgrade zolva before "
       "editing this repo"},
      {"preflight:\n  - tcp: a:1\n  - tcp: b:1\n    on_failure: \"5\"\n",
       "stored overlay has preflight[1].on_failure \"5\" which this zolva does not recognize; upgrade zolva before "
       "editing this repo"},
      {"fail_mode: open\n", "ok"},
  };
  for (const Case& c : cases) EXPECT_EQ(validate(c.doc, true), c.want) << c.doc;
}

}  // namespace
}  // namespace zolva::build
