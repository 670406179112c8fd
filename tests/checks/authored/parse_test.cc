// The checks configuration as a repository's author meets it: each reader's
// refusals (one table per family of keys), the layouts, cross-file
// resolution, lowering and the split per file.
#include <gtest/gtest.h>

#include "checks/authored/authored.h"
#include "checks/authored/parser.h"
#include "diagnostic_lines.h"

namespace zolva::authored {
namespace {

// Prefixes lines so that a body written at the margin can be nested under a key. Empty lines get
// no prefix, and nonempty text comes back ending in a newline even if it had none. Each input line
// gives one output line, which keeps line numbers countable.
std::string indent(const std::string& text, const std::string& by) {
  std::string out;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    out += line.empty() ? "\n" : by + line + "\n";
    // Without this break the last unterminated line would loop for good: npos + 1 wraps to 0, and
    // the scan would start again at the first line.
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return out;
}

// The check `c` of .zolvane/ci/go.yaml with the given body.
Result parseCheck(const std::string& body) {
  return Parse({{".zolvane/ci/env/default.yaml", kDefaultEnv},
                {".zolvane/ci/go.yaml", "version: 1\nchecks:\n  c:\n" + indent(body, "    ")}});
}

// Drops file and position, so the tables built on it pin wording and order and do not depend on
// where a body is placed. Positions are checked separately, in RefusalsCarryTheNodesPosition and
// in the placement table.
std::vector<std::string> messages(const Result& r) {
  std::vector<std::string> out;
  for (const auto& d : r.Diagnostics) out.push_back(d.Msg);
  return out;
}

// One row of a reader table. The body is the YAML below check c, written at the margin, and an
// empty want means that it is accepted.
struct ReaderCase {
  const char* name;
  const char* body;
  std::vector<std::string> want;  // every refusal, in order
};

// Parses each body as a tree of its own and compares the whole message list, so a row also fails
// on a follow-up refusal it does not list.
void runTable(const std::vector<ReaderCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Result r = parseCheck(c.body);
    EXPECT_EQ(messages(r), c.want);
  }
}

// Rows satisfy the neighbouring rules to isolate their own: the zero parallelism has a foreach
// beside it, as it would bound nothing without one. Some mistakes still give two lines. identity:
// 3 is refused for its type and then for the empty name that is left, and attach-shell alone also
// draws the runs-nothing refusal, which a reserved run key does not.
TEST(CheckKeys, EachKeyRefusesWhatItCannotRead) {
  // The unknown-key row spells out the known keys in order, so adding, removing or reordering a
  // key has to be matched there.
  runTable({
      {"a plain command passes", "cmd: go test ./...\n", {}},
      {"yes is no boolean", "cmd: [go]\nadvisory: yes\n", {"check c: advisory must be true or false"}},
      {"1 is true", "cmd: [go]\nadvisory: 1\n", {}},
      {"two command forms", "cmd: [go]\nsteps: [{cmd: [go]}]\n",
       {"check c declares 2 of `cmd:`, `script:`, `steps:`; exactly one — `cmd:` and `script:` are sugar for a "
        "one-step `steps:` list"}},
      {"run alone is reserved and silences runs-nothing", "run: make\n",
       {"check c: `run:` is reserved (#54013): a step's command is exec-form `cmd:` (an argv list, or a string "
        "safe-split with no shell), or `script:` (static text handed to `shell:`, POSIX `sh -e` by default)"}},
      {"a repeated key keeps the first", "cmd: [a]\ncmd: [b]\n", {"check c repeats the key `cmd:`"}},
      {"a numeric user", "cmd: [go]\nuser: \"1000\"\n",
       {"check c: user \"1000\" is not a portable user name: the guest provisions the named account, so a numeric "
        "or group-qualified selector names nothing"}},
      {"parallelism without foreach", "cmd: [go]\nparallelism: 2\n",
       {"check c: `parallelism:` without `foreach:` bounds nothing — it caps how many of a check's instances run "
        "at once"}},
      {"parallelism not positive", "cmd: [go]\nparallelism: 0\nforeach: [{name: a}]\n",
       {"check c: parallelism \"0\" is not a positive integer"}},
      {"shell without script", "cmd: [go]\nshell: bash\n",
       {"check c: `shell:` only accompanies `script:` (it names the interpreter the script text is handed to); "
        "`cmd:` is exec-form and takes no shell"}},
      {"attach-shell outside a session", "attach-shell: zsh\n",
       {"check c runs nothing: every check has exactly one of `cmd:` (exec-form argv), `script:` (static text for "
        "`shell:`), or `steps:` (a list of those)",
        "check c: `attach-shell:` names a develop session's interactive shell, so only a check that runs nothing, "
        "opened as a session, takes it; a script's interpreter is `shell:`"}},
      {"an identity that is not a string", "cmd: [go]\nidentity: 3\n",
       {"identity must be a nonempty string", "invalid identity name \"\""}},
      {"requested without description", "cmd: [go]\nwhen: {requested: true}\n",
       {"check c is `when: {requested: true}` and has no `description:`: a requested check runs only when someone "
        "asks for it, so it says what it covers and when it is worth running"}},
      {"unknown key", "cmd: [go]\nfoo: 1\n",
       {"check c: unknown key `foo:` (known: identity, github-token, user, cmd, script, shell, steps, needs, when, "
        "advisory, nested-virt, description, docs, foreach, parallelism, vars, workdir, inputs, outputs, "
        "resources, network, timeout, trigger, attach-shell)"}},
  });
}

// A workdir is judged by its cleaned form: a/./b cleans to a/b, which is offered as the hint,
// while a/../.. cleans to .. and is refused as escaping. For shells, python3 fits no accepted
// name, whereas python-3.13 does and is refused because the environment does not install it.
TEST(CheckKeys, CommandsScriptsAndSteps) {
  runTable({
      {"a pipe in a string cmd", "cmd: \"go test | tee out\"\n",
       {"check c: cmd \"go test | tee out\": unquoted shell metacharacter '|': a string `cmd:` is safe-split with no "
        "shell behind it (no pipes, redirects, globs, or expansion) — quote the character, or write `cmd: [sh, -c, "
        "\"...\"]` to opt into a shell explicitly"}},
      {"an empty argv", "cmd: []\n", {"check c: `cmd:` is empty; cmd[0] is the program to exec"}},
      {"an unknown interpreter", "script: echo hi\nshell: python3\n",
       {"check c: script: unknown interpreter \"python3\": `shell:` names a package from a fixed family (sh, bash, "
        "python, nodejs, ruby, perl), e.g. bash, python-3.13, nodejs-22"}},
      {"a shell the environment does not install", "script: print(1)\nshell: python-3.13\n",
       {"check c: shell python-3.13 is not in its environment's packages — `shell:` names a package the "
        "environment installs; add it there"}},
      {"a step with both forms", "steps:\n  - {cmd: [a], script: b}\n",
       {"check c: steps[0] declares both `cmd:` and `script:`; a step is exactly one"}},
      {"an empty step list", "steps: []\n", {"check c: `steps:` is empty; every check runs something"}},
      {"an absolute workdir", "cmd: [go]\nworkdir: /src\n",
       {"check c: workdir \"/src\" is absolute; steps run in a workspace-relative directory"}},
      {"an uncleaned workdir", "cmd: [go]\nworkdir: a/./b\n",
       {"check c: workdir \"a/./b\" is not a cleaned relative path (want \"a/b\")"}},
      {"a workdir that escapes", "cmd: [go]\nworkdir: a/../..\n",
       {"check c: workdir \"a/../..\" escapes or names the workspace root; omit `workdir:` to run at the root"}},
  });
}

// changed and expr may share a gate, but changed and requested may not; with the three together,
// just that pair is refused. The row carries a description because a requested check without one
// draws a refusal of its own.
TEST(CheckKeys, GatesTriggersTimeoutsAndNetwork) {
  // A timeout needs a unit and a value above zero: "10" lacks the first and 0s the second, and
  // both get the same message. The host rule for the token accepts the trailing dot of a fully
  // qualified name, so api.github.com. passes.
  runTable({
      {"changed and expr make one gate", "cmd: [go]\nwhen: {changed: [a/**], expr: \"true\"}\n", {}},
      {"changed, expr and requested", "cmd: [go]\ndescription: d\nwhen: {changed: [a], expr: \"true\", requested: true}\n",
       {"check c: `when:` sets both `changed:` and `requested:`; a check is gated on its paths or on a request, not "
        "both (a request already forces a path-gated check to run)"}},
      {"requested false", "cmd: [go]\nwhen: {requested: false}\n",
       {"check c: `when.requested:` is only ever `true`; omit `when:` to always run"}},
      {"a scalar when", "cmd: [go]\nwhen: always\n",
       {"check c: `when: always` is not a gate: the request gate is `when: {requested: true}`, and the change gate "
        "is `when: {changed: [globs]}`"}},
      {"a cron trigger", "cmd: [go]\ntrigger: cron\n",
       {"check c: `trigger: cron` is reserved — a scheduled trigger class is a deliberate later addition; convert "
        "the PR/push legs first"}},
      {"a timeout without unit", "cmd: [go]\ntimeout: \"10\"\n",
       {"check c: timeout \"10\" is not a positive duration (e.g. 15m, 1h)"}},
      {"a zero timeout", "cmd: [go]\ntimeout: 0s\n", {"check c: timeout \"0s\" is not a positive duration (e.g. 15m, 1h)"}},
      {"network with only a policy", "cmd: [go]\nnetwork: {policy: deny}\n",
       {"check c: `network:` names at least one egress host or CIDR; hermetic is the default — omit `network:` for "
        "it (the deny floor always applies)"}},
      {"a token without egress", "cmd: [go]\ngithub-token: read\n",
       {"check c: `github-token:` needs `network: {egress: [api.github.com]}` (or `*.github.com`); `*` and address "
        "ranges do not name the host the token is for"}},
      {"a token with the api host and a trailing dot", "cmd: [go]\ngithub-token: read\nnetwork: {egress: [api.github.com.]}\n",
       {}},
      {"a token of write", "cmd: [go]\ngithub-token: write\n",
       {"check c: `github-token:` must be `read`, the only scope a check can request"}},
      {"docs in another directory", "cmd: [go]\ndocs: docs/README.md\n",
       {"check c: `docs: docs/README.md` is not a Markdown file name: name a `<name>.md` beside this file (letters, "
        "digits, `.`, `_`, and `-`, at most 128 bytes, no directory)"}},
  });
}

// An unnamed foreach entry is named from its values, whatever order they are written in: {os:
// linux, arch: arm64} and {arch: arm64, os: linux} both give arm64-linux, and therefore clash.
TEST(CheckKeys, ForeachVarsBindingsAndExpressions) {
  // A context binding is judged by its place: the same text is refused in cmd and accepted as a
  // whole value in vars. A string holding both expression forms gets two refusals, the one for
  // $(iter.x) first.
  runTable({
      {"derived names clash", "cmd: [go]\nforeach:\n  - vars: {os: linux, arch: arm64}\n  - vars: {arch: arm64, os: linux}\n",
       {"check c: foreach[0] and foreach[1] both name instance \"arm64-linux\" (an unnamed entry is named by its "
        "variable values joined); every entry must be distinguishable"}},
      {"an entry name outside the grammar", "cmd: [go]\nforeach: [{name: \"a:\"}]\n",
       {"check c: foreach[0]: instance name \"a:\" does not fit the check-name grammar (the planned job is \"c/a:\"); "
        "give the entry an explicit `name:`"}},
      {"a matrix", "cmd: [go]\nforeach: {matrix: {os: [a]}}\n",
       {"check c: `foreach.matrix:` retired — `foreach:` is now the bare list: one entry per instance, each {name?, "
        "when?, vars?, workdir?, resources?, timeout?, network?} declaring exactly what the command receives (no "
        "axis-to-env-var mangling)"}},
      {"a binding in cmd", "cmd: [echo, \"${{ context.trigger }}\"]\n",
       {"context binding \"${{ context.trigger }}\" is allowed only as the whole value of a check's or instance's "
        "`vars:` — never in `cmd:`, `script:`, `workdir:`, `when:`, `inputs:`, or an environment's `vars:`"}},
      {"a binding in vars passes", "cmd: [go]\nvars: {T: \"${{ context.trigger }}\"}\n", {}},
      {"both expression patterns", "cmd: [echo, \"$(iter.x) ${{ x }}\"]\n",
       {"instance expressions are not supported; pass data through vars or workdir",
        "expression syntax in \"$(iter.x) ${{ x }}\": workflow.v1 has no expression language — nothing "
        "interpolates; dynamism lives in `when:` gates and literal `foreach:` entries, and a check reads its run's "
        "event only through a whole-value `${{ context.<field> }}` binding in its `vars:` (P4)"}},
      {"an empty match", "cmd: [go]\nvars: {T: {context: trigger, match: []}}\n",
       {"check c: vars.T: match must list at least one entry; leave it out to pass the whole field"}},
  });
}

// Mount paths can be compared literally because an uncleaned one is refused for its form. vendor/
// after vendor therefore gets the hint to write vendor and no clash, while two entries at vendor
// do clash. a/.. cleans to the workspace root and gets the root refusal instead of a hint.
TEST(CheckKeys, InputsOutputsAndPlans) {
  // A refused part does not count as present, which explains the rows with two lines: a from
  // without check leaves inputs[0] without a source, and an expression leaves output o without a
  // path. plans.shards is well formed but names no plan, while plans.shards. has an empty group
  // and fails on its form.
  runTable({
      {"vendor then vendor/", "cmd: [go]\ninputs:\n  - {path: vendor, git: {repo: r}}\n  - {path: vendor/, git: {repo: r}}\n",
       {"check c: inputs[1].path \"vendor/\" is not a cleaned relative path (want \"vendor\"); the mount path is "
        "compared literally for uniqueness"}},
      {"two at vendor", "cmd: [go]\ninputs:\n  - {path: vendor, git: {repo: r}}\n  - {path: vendor, git: {repo: r}}\n",
       {"check c: inputs[0] and inputs[1] both mount at \"vendor\"; each additional tree mounts at its own path (the "
        "runner provisions them in order, so a shared path would let one overwrite the other)"}},
      {"the workspace root", "cmd: [go]\ninputs: [{path: a/.., git: {repo: r}}]\n",
       {"check c: inputs[0].path \"a/..\" is the workspace root, where the change under test already lives (P2); an "
        "additional tree mounts at a subpath, never over the change"}},
      {"a from naming only an output", "cmd: [go]\ninputs: [{path: x, from: {output: o}}]\n",
       {"check c: inputs[0].from names a producing check and its output — {check: <name>, output: <name>}",
        "check c: inputs[0] takes exactly one source — `git:` or `from:`"}},
      {"an output with a dot", "cmd: [go]\noutputs: {a.b: {path: x}}\n",
       {"check c: output name \"a.b\" contains '.'; output names may not"}},
      {"an output with only an expression", "cmd: [go]\noutputs: {o: {expression: x}}\n",
       {"check c: output expressions are reserved; a v1 output captures a tree — outputs.o: {path: <dir>}",
        "check c: outputs.o has no `path:`; a v1 output captures a workspace-relative tree"}},
      {"a plan of another file", "cmd: [go]\nforeach: plans.shards\n",
       {"check c: unknown plan \"shards\" in this workflow file; cross-file plan references are unsupported"}},
      {"a reference with an empty group", "cmd: [go]\nforeach: plans.shards.\n",
       {"check c: computed foreach must reference plans.<name> or plans.<name>.<group> in the same workflow file"}},
  });
}

// Valid YAML whose aliases expand it past a million nodes.
std::string aliasBomb() {
  // Ten words hang under a, and each later letter lists its predecessor ten times: b stands for
  // 100 words, c for 1,000 and f for 1,000,000. The list nodes come on top, which carries f past
  // the limit although the text has just seven lines.
  std::string bomb = "version: 1\na: &a [x, x, x, x, x, x, x, x, x, x]\n";
  for (char c = 'b'; c <= 'f'; ++c) {
    bomb += std::string(1, c) + ": &" + c + " [";
    // c - 1 is promoted to int, which cannot be appended to a std::string with +, so the cast
    // turns it back into a letter: the line of b refers to a.
    for (int i = 0; i < 10; ++i) bomb += std::string(i ? ", " : "") + "*" + static_cast<char>(c - 1);
    bomb += "]\n";
  }
  return bomb;
}

// An unknown version ends the reading of a file: under version 2 the check x has an empty body,
// yet no runs-nothing refusal appears beside the version one.
TEST(FileLevel, DocumentsVersionsAndTopLevelKeys) {
  // Kept in a named variable because the table stores just the pointer from c_str(), which has to
  // stay valid until the loop is done.
  const std::string bomb = aliasBomb();
  struct Case {
    const char* name;
    const char* file;
    std::vector<std::string> want;
  } cases[] = {
      {"empty", "", {"empty file: every workflow.v1 file starts with `version: 1`"}},
      {"version 2", "version: 2\nchecks: {x: {}}\n",
       {"unknown version \"2\": this parser understands workflow.v1 (`version: 1`) only"}},
      {"version as a list", "version: [1]\n",
       {"unknown version (non-scalar): this parser understands workflow.v1 (`version: 1`) only"}},
      {"a second document", "version: 1\nchecks: {x: {cmd: [a]}}\n---\nb: 1\n",
       {"file holds more than one YAML document (`---`): one authored file is one document — an environment plus "
        "its checks"}},
      {"a broken second document keeps the first", "version: 1\nchecks: {x: {cmd: [a]}}\n---\n[\n",
       {}},  // filled below: one not-valid-YAML refusal
      {"aliases past the read's bound", bomb.c_str(),
       {"yaml: line 7, column 44: the document is too large: its aliases expand past 1000000 nodes"}},
      {"judge outside the gate", "version: 1\njudge: x\nchecks: {x: {cmd: [a]}}\n",
       {"`judge:` is not legal here: gate words live only in the gate role (.zolvane/ci/env/default.yaml, or "
        "ci.yaml in the v1 layout) — check and environment files add checks and evidence, never authority"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Result r = Parse({{".zolvane/ci/env/default.yaml", kDefaultEnv}, {".zolvane/ci/go.yaml", c.file}});
    std::vector<std::string> got = messages(r);
    // This row is recognised by the start of its name, so renaming it would send it to the exact
    // comparison below with an empty want. Only the prefix of the message is pinned; rfind with
    // position 0 works as a starts-with test.
    if (std::string(c.name).rfind("a broken", 0) == 0) {
      ASSERT_EQ(got.size(), 1u);
      EXPECT_EQ(got[0].rfind("not valid YAML: ", 0), 0u) << got[0];
      EXPECT_EQ(r.Checks.count("x"), 1u) << "the first document is read in full";
      continue;
    }
    EXPECT_EQ(got, c.want);
  }
}

// Text the YAML standard refuses is refused as such, at its position, and
// not later for a wrong reason such as a missing `version:`.
TEST(FileLevel, TextTheYAMLStandardRefusesIsNotValidYAML) {
  struct Case {
    const char* name;
    const char* file;
    std::vector<std::string> want;
  } cases[] = {
      {"a command list back at its key's column", "version: 1\nchecks:\n  t:\n    cmd: [go,\n    test]\n",
       {"not valid YAML: yaml: line 5, column 5: wrongly indented flow sequence"}},
      {"a comment glued to the checks", "version: 1\nchecks: {t: {cmd: [go]}}#x\n",
       {"not valid YAML: yaml: line 2, column 25: invalid comment after end of flow mapping"}},
      {"a quoted command back at the margin", "version: 1\nchecks:\n  t:\n    cmd: \"go\ntest\"\n",
       {"not valid YAML: yaml: line 4, column 10: wrongly indented double-quoted scalar"}},
      {"a directive after a document without its end", "version: 1\nchecks: {t: {cmd: [go]}}\n%YAML 1.2\n---\nx: 1\n",
       {"not valid YAML: yaml: line 3, column 7: missing explicit document end marker before directive(s)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Result r = Parse({{".zolvane/ci/env/default.yaml", kDefaultEnv}, {".zolvane/ci/go.yaml", c.file}});
    EXPECT_EQ(messages(r), c.want);
  }
}

TEST(FileLevel, RefusalsCarryTheNodesPosition) {
  Result r = parseCheck("cmd: [go]\nadvisory: yes\n");
  ASSERT_EQ(r.Diagnostics.size(), 1u);
  EXPECT_EQ(r.Diagnostics[0].String(), ".zolvane/ci/go.yaml:5:15: check c: advisory must be true or false");
  Diagnostic noLine{"f", 0, 0, "m"}, noFile{"", 3, 1, "m"};
  EXPECT_EQ(noLine.String(), "f: m");
  EXPECT_EQ(noFile.String(), "m");
}

TEST(Aliases, ReadersFollowThemWithinOneBudget) {
  Result ok = Parse({{".zolvane/ci/env/default.yaml", kDefaultEnv},
                     {".zolvane/ci/go.yaml", "version: 1\nchecks:\n  a: &c {cmd: [go, test]}\n  b: *c\n"}});
  EXPECT_TRUE(ok.Diagnostics.empty()) << ok.Err().Message();
  ASSERT_TRUE(ok.Workflow);
  // Job b is written as nothing but *c, so finding its second argument shows that the step was
  // read through the alias.
  EXPECT_EQ(ok.Workflow->jobs().at("b").steps(0).cmd(1), "test");

  // Five checks of 300 steps of a 300-word command: 450,000 nodes for the
  // readers if each alias were expanded in full (past a million the read
  // itself refuses the document).
  std::string words, steps, checks;
  for (int i = 0; i < 300; ++i) {
    words += i ? ", a" : "a";
    steps += i ? ", *s" : "*s";
  }
  for (int i = 0; i < 5; ++i) checks += "  c" + std::to_string(i) + ": *k\n";
  // big, step and chk just give the anchors a place to stand. They are not known top-level keys,
  // which costs one refusal each but does not stop the checks from being read.
  std::string bomb = "version: 1\nbig: &b [" + words + "]\nstep: &s {cmd: *b}\nchk: &k {steps: [" + steps +
                     "]}\nchecks:\n" + checks;
  Result r = Parse({{".zolvane/ci/env/default.yaml", kDefaultEnv}, {".zolvane/ci/go.yaml", bomb}});
  int budget = 0;
  for (const auto& d : r.Diagnostics)
    if (d.Msg.find("aliases in this document expand past") != std::string::npos) ++budget;
  // Five checks run through the same aliases, yet the refusal comes once: the budget belongs to
  // the document, not to a check. With the three unknown keys that makes the total of 4 below.
  EXPECT_EQ(budget, 1);
  EXPECT_EQ(r.Diagnostics.size(), 4u) << "three unknown top-level keys, then the budget";
}

// Both files define lint, so the merged workflow keys the two as go/lint and web/lint, while test
// is defined once and keeps its short name. Workflows holds the same checks split by file, where a
// short name is unambiguous again.
TEST(Layout, DirectoryLayoutLowersAndSplitsPerFile) {
  Result r = Parse({
      {".zolvane/ci/env/default.yaml", kDefaultEnv},
      {".zolvane/ci/go.yaml", "version: 1\nchecks:\n  lint: {cmd: [golint]}\n  test: {cmd: [go, test], needs: lint}\n"},
      {".zolvane/ci/web.yaml", "version: 1\nchecks:\n  lint: {cmd: [eslint]}\n"},
  });
  ASSERT_TRUE(r.Diagnostics.empty()) << r.Err().Message();
  ASSERT_TRUE(r.Workflow);
  EXPECT_EQ(r.Workflow->jobs().count("go/lint"), 1u);
  EXPECT_EQ(r.Workflow->jobs().count("web/lint"), 1u);
  // The author wrote needs: lint. In the merged workflow the reference has to follow the longer
  // key, or it would name no job.
  EXPECT_EQ(r.Workflow->jobs().at("test").needs(0), "go/lint");
  ASSERT_EQ(r.Workflows.count("go"), 1u);
  const auto& go = r.Workflows.at("go");
  EXPECT_EQ(go.name(), "go");
  EXPECT_EQ(go.jobs().count("lint"), 1u);
  // The split shortens references along with keys, so needs still points at a job of the same
  // workflow.
  EXPECT_EQ(go.jobs().at("test").needs(0), "lint");
  // Checks is keyed by the merged name, while Name keeps the one the author wrote.
  EXPECT_EQ(r.Checks.at("go/lint").Name, "lint");
  EXPECT_EQ(r.Checks.at("go/lint").Environment, "default");
}

// Compares the full String() of a diagnostic, so rows pin file and position where there is one.
// The refusal for a tree without a layout belongs to no file, and its line is the bare message.
TEST(Layout, PlacementRefusals) {
  struct Case {
    const char* name;
    // The whole tree by path. Unlike parseCheck, the loop adds nothing to it, so a row that needs
    // a default environment has to bring it.
    std::map<std::string, std::string> files;
    std::vector<std::string> want;  // "file: msg" lines
  } cases[] = {
      {"both layouts",
       {{".zolvane/ci.yaml", "version: 1\nenvironment: {}\n"},
        {".zolvane/ci/go.yaml", "version: 1\nenvironment: {}\nchecks: {t: {cmd: [go]}}\n"}},
       {".zolvane/ci.yaml: ci.yaml beside .zolvane/ci/: the two layouts do not mix at one root — move its "
        "environment to .zolvane/ci/env/default.yaml and its checks to a file under .zolvane/ci/, then delete it"}},
      {"only an identities file",
       {{".zolvane/ci/identities.yaml", "version: 1\nidentities: {}\n"}},
       {
        "no .zolvane/ci/ and no .zolvane/ci.yaml: the authored directory anchors the layout (check files in it, "
        "environments under .zolvane/ci/env/, the gate role in .zolvane/ci/env/default.yaml); the v1 gate file's "
        "inline environment is `default` and gate words are legal only there"}},
      {"a lock without its environment",
       {{".zolvane/ci/env/default.yaml", kDefaultEnv}, {".zolvane/ci/env/go.lock", ""}},
       {".zolvane/ci/env/go.lock: lock file has no .zolvane/ci/env/go.yaml sibling: a .lock pins exactly one "
        "environment file's packages"}},
      {"a v1 file beside ci/",
       {{".zolvane/ci/env/default.yaml", kDefaultEnv}, {".zolvane/notes.yaml", "checks: {}\n"}},
       {".zolvane/notes.yaml: a v1-layout file beside .zolvane/ci/: move it to .zolvane/ci/notes.yaml (its checks, "
        "with the environment inline or named) or .zolvane/ci/env/notes.yaml (an environment), then delete it"}},
      {"a develop config with checks in v1",
       {{".zolvane/ci.yaml", "version: 1\nenvironment: {}\n"}, {".zolvane/develop.yaml", "checks: {}\n"}},
       {".zolvane/develop.yaml: .zolvane/develop.yaml is the develop-session config, which CI never reads: move its "
        "checks to another .zolvane/<name>.yaml"}},
      {"a gate file in a subtree",
       {{".zolvane/ci.yaml", "version: 1\nenvironment: {}\n"}, {"sub/.zolvane/ci.yaml", "version: 1\n"}},
       {"sub/.zolvane/ci.yaml: ci.yaml is the gate file and lives only at the repo root (.zolvane/ci.yaml); a "
        "subtree environment is named by any other stem"}},
      {"needs across files",
       {{".zolvane/ci/env/default.yaml", kDefaultEnv},
        {".zolvane/ci/a.yaml", "version: 1\nchecks: {x: {cmd: [a]}}\n"},
        {".zolvane/ci/b.yaml", "version: 1\nchecks: {y: {cmd: [b], needs: [x, z]}}\n"}},
       {".zolvane/ci/b.yaml:2:31: check y needs x, which .zolvane/ci/a.yaml defines: needs may not cross workflow "
        "files",
        ".zolvane/ci/b.yaml:2:31: check y needs z, which no file defines"}},
      {"no default environment",
       {{".zolvane/ci/go.yaml", "version: 1\nchecks: {t: {cmd: [go]}}\n"}},
       {".zolvane/ci/go.yaml:2:10: check t picks no environment and .zolvane/ci/env/default.yaml does not exist: "
        "add that file, or give the check or its file an `environment:` (a name from .zolvane/ci/env/, or an inline "
        "mapping)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Result r = Parse(c.files);
    std::vector<std::string> got;
    for (const auto& d : r.Diagnostics) got.push_back(d.String());
    EXPECT_EQ(got, c.want);
    // In these rows a refusal leaves the merged workflow unset, so a caller has to test it before
    // use. Checks is different: other tests here read entries from it after a refusal.
    EXPECT_FALSE(r.Workflow.has_value());
  }
}

TEST(Layout, LocksDottedNamesAndV1Subtrees) {
  Result locked = Parse({{".zolvane/ci/env/default.yaml", kDefaultEnv}, {".zolvane/ci/env/go.yaml", kDefaultEnv},
                         {".zolvane/ci/env/go.lock", ""}});
  // The lock file is empty here; being present beside go.yaml is enough to set Locked.
  EXPECT_TRUE(locked.Environments.at("go").Locked);

  Result dotted = Parse({{".zolvane/ci/env/default.yaml", kDefaultEnv},
                         {".zolvane/ci/go.test.yaml", "version: 1\nchecks: {t: {cmd: [go]}}\n"}});
  ASSERT_EQ(messages(dotted), std::vector<std::string>{"a check file's name must not contain '.' beyond its .yaml extension"});
  // Just the .yaml ending is taken off to get the workflow name, which leaves go.test. The refusal
  // does not keep the check out of Checks.
  EXPECT_EQ(dotted.Checks.at("t").Workflow, "go.test");

  Result v1 = Parse({{".zolvane/ci.yaml", "version: 1\nenvironment: {}\nresources: large\nchecks: {g: {cmd: [x]}}\n"},
                     {"sub/.zolvane/build.yaml",
                      "version: 1\nenvironment: {}\nresources: medium\nchecks:\n  t:\n    cmd: [make]\n"
                      "    workdir: src\n    foreach: [{name: x, workdir: a}, {name: y}]\n"}});
  ASSERT_TRUE(v1.Diagnostics.empty()) << v1.Err().Message();
  const auto& job = v1.Workflow->jobs().at("t");
  // A workdir in a subtree file is relative to the directory that holds its .zolvane, so src
  // becomes sub/src and, for the first entry, a becomes sub/a.
  EXPECT_EQ(job.working_directory(), "sub/src");
  EXPECT_EQ(job.foreach().entries(0).workdir(), "sub/a");
  // Entry y sets no workdir and stays empty instead of becoming sub, which would read as an
  // override of the check's own sub/src.
  EXPECT_EQ(job.foreach().entries(1).workdir(), "");
  // The merged workflow has a single resources field, and the gate file's large takes it. The
  // medium of a subtree file is therefore written onto that file's job.
  EXPECT_EQ(job.resources(), "medium");
  EXPECT_EQ(v1.Workflow->resources(), "large");
  EXPECT_EQ(v1.Workflow->jobs().at("g").resources(), "") << "the gate file's resources are the workflow's";
  EXPECT_EQ(v1.Checks.at("t").Subtree, "sub");
  // An inline environment is named after its file, so build.yaml gives build.
  EXPECT_EQ(v1.Checks.at("t").Environment, "build");
}

TEST(Layout, ComputedForeachNamesItsFilesPlan) {
  Result r = Parse({{".zolvane/ci/env/default.yaml", kDefaultEnv},
                    {".zolvane/ci/go.yaml",
                     "version: 1\nplans:\n  p: {environment: {}, cmd: [gen]}\nchecks:\n  t: {cmd: [go], foreach: plans.p.linux}\n"}});
  ASSERT_TRUE(r.Diagnostics.empty()) << r.Err().Message();
  // A plan is keyed by file path, # and name, so plans of the same name in two files stay apart in
  // the merged workflow. The reference plans.p.linux is divided into plan p and group linux.
  EXPECT_EQ(r.Workflow->jobs().at("t").foreach().plan(), ".zolvane/ci/go.yaml#p");
  EXPECT_EQ(r.Workflow->jobs().at("t").foreach().group(), "linux");
  EXPECT_EQ(r.Workflow->plans().count(".zolvane/ci/go.yaml#p"), 1u);
  // Unlike job names, plan keys are not shortened by the split and keep the path in front.
  EXPECT_EQ(r.Workflows.at("go").plans().count(".zolvane/ci/go.yaml#p"), 1u);
  EXPECT_EQ(r.Checks.at("t").Plan, "p");
}

TEST(Layout, DocsPagesUpToTheLimit) {
  // Tries the limit and one byte more, which pins the bound as inclusive. Both elements have to be
  // size_t, since a braced list in a range-for must deduce a single type.
  for (size_t size : {size_t(kMaxDocsBytes), size_t(kMaxDocsBytes) + 1}) {
    Result r = Parse({{".zolvane/ci/env/default.yaml", kDefaultEnv},
                      {".zolvane/ci/go.yaml", "version: 1\nchecks: {t: {cmd: [go], docs: t.md}}\n"},
                      {".zolvane/ci/t.md", std::string(size, 'x')}});
    if (size == size_t(kMaxDocsBytes)) {
      EXPECT_TRUE(r.Diagnostics.empty());
      EXPECT_EQ(r.Checks.at("t").DocsText.size(), size);
    } else {
      ASSERT_EQ(r.Diagnostics.size(), 1u);
      // The sizes are spelled out, 1048576 being 1024 * 1024, so a change of kMaxDocsBytes has to
      // be repeated here.
      EXPECT_EQ(r.Diagnostics[0].Msg,
                "check t: `docs:` names .zolvane/ci/t.md, which is 1048577 bytes, over the 1048576 limit");
      // An oversized page is left out entirely, not cut to the limit, while its check stays in
      // Checks.
      EXPECT_TRUE(r.Checks.at("t").DocsText.empty());
    }
  }
}

// Quoted text joins what touches it: a"b c"d is the single word ab cd. A pair of empty quotes is a
// word of length zero, whereas blanks alone give no word and are refused. The # inside x#y passes,
// and the refusal names the ~ that begins the next word.
TEST(Split, CommandStrings) {
  struct Case {
    const char* in;
    std::vector<std::string> want;
    // Null marks a row that must split successfully; otherwise this is the start of the expected
    // message, and want is not looked at.
    const char* err;
  } cases[] = {
      {"go test ./...", {"go", "test", "./..."}, nullptr},
      {"a\"b c\"d", {"ab cd"}, nullptr},
      {"''", {""}, nullptr},
      {"a\\ b", {"a b"}, nullptr},
      {"\"\\$x\"", {"$x"}, nullptr},
      {"x#y ~z", {}, "unquoted shell metacharacter '~'"},
      {"\"$x\"", {}, "'$' inside double quotes would expand"},
      {"'open", {}, "unterminated quote"},
      {"a\\", {}, "trailing backslash"},
      {"   ", {}, "empty command"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto got = splitCommand(c.in);
    if (c.err == nullptr) {
      ASSERT_TRUE(got.ok()) << got.error().Message();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got.ok());
      // Just the beginning is compared, as a message may go on with advice, like the metacharacter
      // one quoted in full in CommandsScriptsAndSteps.
      EXPECT_EQ(got.error().Message().rfind(c.err, 0), 0u) << got.error().Message();
    }
  }
}

TEST(Gates, LabelsCaseClashesAndEdges) {
  // Filled in directly, without Parse, so that GateEdges is tested alone. The label prefix ci/run:
  // has 7 characters: a name of 43 makes exactly 50 and passes, one of 44 makes 51 and is refused.
  workflowpb::Workflow wf;
  auto& requested = (*wf.mutable_jobs())[std::string(43, 'a')];
  requested.mutable_when()->set_requested(true);
  (*wf.mutable_jobs())[std::string(44, 'b')].mutable_when()->set_requested(true);
  (*wf.mutable_jobs())["go/lint"];
  (*wf.mutable_jobs())["web/lint"].set_advisory(true);
  (*wf.mutable_jobs())["Web/Lint"].add_needs("web/lint");
  std::vector<std::string> got;
  for (const auto& v : plantime::GateEdges(wf)) got.push_back(v.Check + ": " + v.Msg);
  std::string b44(44, 'b');
  // The order is that of the check names by byte value, where capitals sort first: Web/Lint, then
  // the b name, then web/lint. Iterating a protobuf map promises no order, so GateEdges has to
  // deliver a fixed one for this to hold. The case clash is reported once, on the later of the two
  // names.
  EXPECT_EQ(got, (std::vector<std::string>{
                     "Web/Lint: check Web/Lint is blocking but needs advisory check web/lint: an advisory failure "
                     "would skip Web/Lint, and a skipped check blocks; make Web/Lint advisory too, or web/lint blocking",
                     b44 + ": check " + b44 + " is `when: {requested: true}` but its name is 44 characters: the "
                           "request label ci/run:" + b44 + " must fit GitHub's 50, so a requested check's name is at most 43",
                     "web/lint: check web/lint differs from check Web/Lint only in case: request labels match check "
                     "names case-insensitively, so rename one",
                 }));
}

TEST(Split, RenamingKeepsFoldJobsAndTreeInputs) {
  workflowpb::Workflow wf;
  (*wf.mutable_jobs())["go/test"] = foldJob("go/test", {"go/test/a", "go/test/b"}, false);
  auto& user = (*wf.mutable_jobs())["go/use"];
  // go/lint is not a job of this workflow. References are renamed through the map passed to
  // RenameJobs, whether or not the job itself is present.
  user.add_needs("go/lint");
  // A tree input is the producing job's name, a dot and the output, so just the part before the
  // dot is replaced: go/lint.out becomes lint.out.
  user.add_inputs()->set_tree("go/lint.out");
  auto lookalike = foldJob("go/x", {"go/x/a"}, false);
  // One step beyond what foldJob builds is enough for the job to stop counting as a fold job.
  lookalike.add_steps()->add_cmd("extra");
  (*wf.mutable_jobs())["go/x"] = lookalike;
  workflowpb::Workflow out = RenameJobs(wf, {{"go/test", "test"}, {"go/test/a", "test/a"}, {"go/test/b", "test/b"},
                                             {"go/lint", "lint"}, {"go/use", "use"}, {"go/x", "x"}});
  // A fold job carries its own name in its command, so renaming the key alone would leave the text
  // saying go/test. It must still be recognised as a fold job under the new name.
  EXPECT_TRUE(FoldInstances("test", out.jobs().at("test")).has_value());
  EXPECT_EQ(out.jobs().at("test").steps(0).cmd(1), "fold: all 2 instances of test passed");
  EXPECT_EQ(out.jobs().at("use").needs(0), "lint");
  EXPECT_EQ(out.jobs().at("use").inputs(0).tree(), "lint.out");
  // For a job that is not recognised, the command is ordinary text and stays as it was: go/x
  // remains in it although the key is now x.
  EXPECT_EQ(out.jobs().at("x").steps(0).cmd(1), "fold: all 1 instances of go/x passed") << "not a fold job";
}

}  // namespace
}  // namespace zolva::authored
