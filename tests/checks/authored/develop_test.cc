// The develop document resolved into the session document: the chain of
// borrowed files, the merge, the written document and every refusal.
#include <gtest/gtest.h>

#include "checks/authored/authored.h"

namespace zolva::authored {
namespace {

// ResolveDevelop takes its files as a map keyed by repository-relative path, and names the files
// it still needs by the same spelling.
constexpr char kDevelop[] = ".zolvane/develop.yaml";
constexpr char kLint[] = ".zolvane/ci/lint.yaml";
constexpr char kTools[] = ".zolvane/ci/env/tools.yaml";

// Holds what the merge has to treat specially: a variable that develop.yaml overrides, a string
// that reads like a boolean, an anchor on a list, services in both their forms, and caches that a
// session does not mount.
const std::string kToolsEnv =
    "version: 1\n"
    "environment:\n"
    "  packages: [go, nodejs]\n"
    "  vars: {GOFLAGS: -mod=readonly, CI: \"true\"}\n"
    "  arch: &arches [amd64, arm64]\n"
    "  services:\n"
    "    - postgres\n"
    "    - {uses: redis, name: cache}\n"
    "  caches: {gobuild: {}, node: {}, directory: [{path: ~/.cache/tool}]}\n";

// Flattens a result into strings to compare. An accepted document gives an empty list. An error
// that carries no diagnostics gets the prefix "plain: ", so it cannot pass for a diagnostic with
// the same text.
std::vector<std::string> refusals(const zolva::Result<DevelopResolution>& r) {
  std::vector<std::string> out;
  if (r.ok()) return out;
  if (const auto* d = r.error().As<DiagnosticsError>())
    for (const auto& diag : d->diagnostics()) out.push_back(diag.String());
  else
    out.push_back("plain: " + r.error().Message());
  return out;
}

// The resolver does not open files itself: while one is missing it succeeds with that path in
// Needed, and the caller adds the file and calls again with the whole map. The test plays that
// caller through the chain develop.yaml, lint.yaml, tools.yaml, and starts from an empty map.
TEST(ResolveDevelop, AsksForEachBorrowedFileThenWritesTheDocument) {
  std::map<std::string, std::string> files;
  auto first = ResolveDevelop(files);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first->Needed, std::vector<std::string>{kDevelop});

  // Packages may be a single name instead of a list. The \x escapes spell UTF-8 bytes; such an
  // escape runs on over any hex digits that follow, so a letter from a to f straight after one
  // would change the text.
  files[kDevelop] =
      "version: 1\n"
      "from: .zolvane/ci/lint.yaml\n"
      "environment:\n"
      "  packages: jq\n"
      "  vars: {GOFLAGS: -mod=mod, EDITOR: vim, NOTE: \"1\", \xc3\xa9t\xc3\xa9: \"\xe2\x82\xac\"}\n"
      "resources: medium\n"
      "shell: /bin/zsh\n";
  auto second = ResolveDevelop(files);
  ASSERT_TRUE(second.ok()) << second.error().Message();
  EXPECT_EQ(second->Needed, std::vector<std::string>{kLint});
  // While a file is still needed the document stays empty, so callers must look at Needed first.
  EXPECT_TRUE(second->Document.empty());

  // The bare name tools stands for .zolvane/ci/env/tools.yaml, which is the path asked for next.
  files[kLint] = "version: 1\nenvironment: tools\nchecks:\n  lint: {cmd: make lint}\n";
  auto third = ResolveDevelop(files);
  ASSERT_TRUE(third.ok()) << third.error().Message();
  EXPECT_EQ(third->Needed, std::vector<std::string>{kTools});

  files[kTools] = kToolsEnv;
  auto doc = ResolveDevelop(files);
  ASSERT_TRUE(doc.ok()) << doc.error().Message();
  EXPECT_TRUE(doc->Needed.empty());
  // Packages of the borrowed file come first and jq is appended. Vars are merged and sorted by
  // key, and develop.yaml wins for GOFLAGS. "true" and "1" keep their quotes, or they would read
  // back as a boolean and a number, while the euro sign needs none. The arch list loses its
  // anchor. Services and the other caches are left out of the document and named in the head
  // comment, a service by its name where it has one. The shell becomes attach-shell of a check
  // called develop.
  EXPECT_EQ(doc->Document,
            "# Resolved from .zolvane/develop.yaml (from: .zolvane/ci/lint.yaml); services not started in a session: "
            "\"postgres\", cache; caches not mounted: node, directory\n"
            "version: 1\n"
            "environment:\n"
            "  packages:\n"
            "  - go\n"
            "  - nodejs\n"
            "  - jq\n"
            "  vars:\n"
            "    CI: \"true\"\n"
            "    EDITOR: vim\n"
            "    GOFLAGS: -mod=mod\n"
            "    NOTE: \"1\"\n"
            "    \xc3\xa9t\xc3\xa9: \xe2\x82\xac\n"
            "  arch:\n"
            "  - amd64\n"
            "  - arm64\n"
            "  caches:\n"
            "    gobuild: {}\n"
            "checks:\n"
            "  develop:\n"
            "    resources: medium\n"
            "    attach-shell: /bin/zsh\n");
}

// Without `from:` nothing is borrowed, so a single call with develop.yaml alone gives the
// document. The image keeps its quotes and the resources their braces, as written, while the
// caches mapping is rewritten in block style. A quoted version "1" is accepted and written as a
// plain 1.
TEST(ResolveDevelop, OwnEnvironmentAndResourceLiteral) {
  struct {
    const char* name;
    std::string develop;
    std::string want;  // the document after its head comment
  } cases[] = {
      {"bare root file system", "version: 1\nenvironment: {}\n", "version: 1\nenvironment: {}\nchecks:\n  develop: {}\n"},
      {"an empty package list stays", "version: \"1\"\nenvironment: {packages: []}\n",
       "version: 1\nenvironment:\n  packages: []\nchecks:\n  develop: {}\n"},
      {"image copied as written, literal resources",
       "version: 1\nenvironment:\n  image: 'cgr.dev/x/go:1'\n  fips: true\n  caches: {gobuild: {}}\n"
       "resources: {cpus: 4, memory: 16Gi, disk: 40Gi}\n",
       "version: 1\nenvironment:\n  image: 'cgr.dev/x/go:1'\n  fips: true\n  caches:\n    gobuild: {}\nchecks:\n"
       "  develop:\n"
       "    resources: {cpus: 4, memory: 16Gi, disk: 40Gi}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = ResolveDevelop({{kDevelop, c.develop}});
    ASSERT_TRUE(r.ok()) << r.error().Message();
    std::string doc = r->Document;
    ASSERT_EQ(doc.rfind("# Resolved from .zolvane/develop.yaml; services not started in a session: <none>\n", 0), 0u)
        << doc;
    // Drops the head comment, which ends at the first newline, and compares the rest.
    EXPECT_EQ(doc.substr(doc.find('\n') + 1), c.want);
  }
}

// The cases follow the stages of the resolver: the text of develop.yaml, its own keys and values,
// the borrowed files, and last the merged document. Cases without extra files are refused before
// any borrowed file is asked for; otherwise the result would be a success with Needed set, and the
// refusals list would be empty.
TEST(ResolveDevelop, RefusalsOfEachStage) {
  const std::string bad = std::string(kDevelop);
  const std::string lint = "version: 1\nenvironment: tools\nchecks:\n  lint: {cmd: make lint}\n";
  // Positions point at the value when a value is wrong and at the key when the key should not be
  // there. In `environment: {packages: [jq], image: x}` the key image starts at column 31, while a
  // bad `shell:` value is reported at column 8. Something missing altogether is reported at 1:1.
  auto at = [&](int line, int col, const std::string& msg) {
    return bad + ":" + std::to_string(line) + ":" + std::to_string(col) + ": " + msg;
  };
  const std::string notCheckFile =
      " is not a check file (.zolvane/ci/<name>.yaml) or an environment file (.zolvane/ci/env/<name>.yaml): it names "
      "one repo-relative file, whose environment the session takes";
  // The messages list every built-in class in alphabetical order, so a class added to the resolver
  // has to be added here too.
  const std::string classes =
      "large, large-amd64, large-arm64, medium, medium-amd64, medium-arm64, xlarge, xlarge-amd64, xlarge-arm64";
  struct {
    const char* name;
    std::string develop;
    // Borrowed files by path. Faults inside them are reported under their own path, not under
    // develop.yaml. The last case is different: each file is valid alone and only the merge has
    // both packages and image, so the refusal names develop.yaml and has no line.
    std::map<std::string, std::string> more;
    // The single word "expression" is not a message but a marker for the loop below, which then
    // looks only for the expression's opening characters.
    std::vector<std::string> want;
  } cases[] = {
      {"not YAML", "version: [1\n", {}, {bad + ": not valid YAML: yaml: line 2, column 1: flow sequence without a closing bracket"}},
      {"empty", "", {}, {bad + ": empty file: it starts with `version: 1`"}},
      {"two documents", "version: 1\nenvironment: {}\n---\nx: 1\n", {},
       {at(3, 1, "file holds more than one YAML document (`---`)")}},
      {"an empty second document", "version: 1\nenvironment: {}\n---\n", {},
       {at(3, 1, "file holds more than one YAML document (`---`)")}},
      {"checks and an unknown key", "version: 1\nenvironment: {}\nchecks: {}\nimage: x\n", {},
       {at(3, 1, "`checks:` in .zolvane/develop.yaml: it configures develop sessions only, and CI never reads it — "
                 "move checks to a file under .zolvane/ci/"),
        at(4, 1, "unknown key \"image\" in .zolvane/develop.yaml (known: version, from, environment, resources, shell)")}},
      {"version 2", "version: 2\nenvironment: {}\n", {},
       {at(1, 10, "unknown version \"2\": .zolvane/develop.yaml understands `version: 1` only")}},
      {"no version", "environment: {}\n", {},
       {at(1, 1, "missing `version:`: .zolvane/develop.yaml declares `version: 1` at the top")}},
      {"neither from nor environment", "version: 1\nshell: zsh\n", {},
       {at(1, 1, ".zolvane/develop.yaml declares neither `from:` nor `environment:`: name the file whose environment "
                 "a session opens (`from: .zolvane/ci/<name>.yaml`), or declare one (`environment: {}` is a bare "
                 "rootfs)")}},
      {"empty from", "version: 1\nfrom: ~\n", {},
       {at(2, 7, "`from:` names one file: a check file (.zolvane/ci/<name>.yaml) or an environment file "
                 "(.zolvane/ci/env/<name>.yaml)")}},
      {"backslash", "version: 1\nfrom: .zolvane\\ci\\lint.yaml\n", {},
       {at(2, 7, "`from:` \".zolvane\\\\ci\\\\lint.yaml\" contains a backslash: name the file with forward slashes "
                 "(.zolvane/ci/<name>.yaml)")}},
      {"resources file", "version: 1\nfrom: .zolvane/ci/resources.yaml\n", {},
       {at(2, 7, "`from:` names .zolvane/ci/resources.yaml, which declares no environment: name a check file "
                 "(.zolvane/ci/<name>.yaml) or an environment file (.zolvane/ci/env/<name>.yaml)")}},
      {"dot slash", "version: 1\nfrom: ./.zolvane/ci/lint.yaml\n", {}, {at(2, 7, "`from:` \"./.zolvane/ci/lint.yaml\"" + notCheckFile)}},
      {"yml", "version: 1\nfrom: .zolvane/ci/lint.yml\n", {}, {at(2, 7, "`from:` \".zolvane/ci/lint.yml\"" + notCheckFile)}},
      {"subdirectory", "version: 1\nfrom: app/.zolvane/ci/lint.yaml\n", {},
       {at(2, 7, "`from:` \"app/.zolvane/ci/lint.yaml\"" + notCheckFile)}},
      {"service", "version: 1\nfrom: .zolvane/ci/services/pg/pg.yaml\n", {},
       {at(2, 7, "`from:` \".zolvane/ci/services/pg/pg.yaml\"" + notCheckFile)}},
      {"shell not clean", "version: 1\nenvironment: {}\nshell: /bin//zsh\n", {},
       {at(3, 8, "`shell:` \"/bin//zsh\" is not a clean absolute path (/bin/zsh)")}},
      {"shell directory", "version: 1\nenvironment: {}\nshell: /bin/\n", {},
       {at(3, 8, "`shell:` \"/bin/\" is not a clean absolute path (/bin)")}},
      {"shell relative", "version: 1\nenvironment: {}\nshell: bin/zsh\n", {},
       {at(3, 8, "`shell:` \"bin/zsh\" is a relative path, which the guest never finds: name the program (zsh) or its "
                 "absolute path")}},
      {"shell with an option", "version: 1\nenvironment: {}\nshell: zsh -l\n", {},
       {at(3, 8, "`shell:` \"zsh -l\" holds a space, a control character, or a backslash: it names one program, with "
                 "no arguments")}},
      {"shell too long", "version: 1\nenvironment: {}\nshell: /" + std::string(256, 'z') + "\n", {},
       {at(3, 8, "`shell:` is 257 bytes, over the 256-byte limit")}},
      {"unknown class", "version: 1\nenvironment: {}\nresources: huge\n", {},
       {at(3, 12, "`resources:` \"huge\" is not a built-in class (known: " + classes +
                      "), or an explicit {cpus, memory, disk}")}},
      {"class list", "version: 1\nenvironment: {}\nresources: [medium]\n", {},
       {at(3, 12, "`resources:` is a built-in class (known: " + classes + ") or an explicit {cpus, memory, disk}")}},
      {"services of its own", "version: 1\nenvironment:\n  services: [pg]\n", {},
       {at(3, 3, "`environment.services:` in .zolvane/develop.yaml: a develop session starts no services")}},
      {"caches beyond gobuild", "version: 1\nenvironment:\n  packages: [go, nodejs]\n  caches: {gobuild: {}, node: {}, "
                                "directory: [{path: ~/.x}]}\n",
       {}, {at(4, 3, "`environment.caches:` in .zolvane/develop.yaml names node, directory: a develop session mounts "
                     "only gobuild")}},
      {"image beside from", "version: 1\nfrom: .zolvane/ci/lint.yaml\nenvironment: {packages: [jq], image: x}\n", {},
       {at(3, 31, "environment key \"image\" beside `from:`: the environment comes from the file `from:` names, and "
                  ".zolvane/develop.yaml adds only packages and vars to it")}},
      {"an expression", "version: 1\nenvironment: {vars: {A: \"${{ context.ref }}\"}}\n", {}, {"expression"}},
      {"environment file without environment", "version: 1\nfrom: .zolvane/ci/env/tools.yaml\n",
       {{kTools, "version: 1\n"}},
       {".zolvane/ci/env/tools.yaml: .zolvane/develop.yaml's `from:` names .zolvane/ci/env/tools.yaml, which declares "
        "no `environment:`"}},
      {"check file picks an empty environment", "version: 1\nfrom: .zolvane/ci/lint.yaml\n",
       {{kLint, "version: 1\nenvironment: \"\"\n"}},
       {".zolvane/ci/lint.yaml:2:14: the file picks an empty environment: name one (`environment: go` for "
        ".zolvane/ci/env/go.yaml) or declare one inline"}},
      {"check file names a path", "version: 1\nfrom: .zolvane/ci/lint.yaml\n",
       {{kLint, "version: 1\nenvironment: ../tools\n"}},
       {".zolvane/ci/lint.yaml:2:14: environment \"../tools\" is not defined — expected .zolvane/ci/env/<name>.yaml"}},
      {"named environment file declares none", "version: 1\nfrom: .zolvane/ci/lint.yaml\n",
       {{kLint, lint}, {kTools, "version: 1\nchecks: {}\n"}},
       {".zolvane/ci/env/tools.yaml: environment file declares no `environment:` (.zolvane/develop.yaml's `from:` "
        ".zolvane/ci/lint.yaml runs in it)"}},
      {"borrowed services not a list", "version: 1\nfrom: .zolvane/ci/lint.yaml\n",
       {{kLint, lint}, {kTools, "version: 1\nenvironment: {services: pg}\n"}},
       {".zolvane/ci/env/tools.yaml:2:25: services must be a list"}},
      {"additions break the packages and image rule", "version: 1\nfrom: .zolvane/ci/lint.yaml\nenvironment: {packages: [jq]}\n",
       {{kLint, lint}, {kTools, "version: 1\nenvironment: {image: cgr.dev/x/go}\n"}},
       {bad + ": the resolved session document is refused: environment declares both `packages:` and `image:`; they "
              "are mutually exclusive (packages is the full-provenance tier, image the escape hatch)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The case's map is copied because the table is const here, and develop.yaml is added last.
    std::map<std::string, std::string> files = c.more;
    files[kDevelop] = c.develop;
    auto got = refusals(ResolveDevelop(files));
    // Exactly one refusal is still required, but its wording is left open.
    if (c.want.size() == 1 && c.want[0] == "expression") {
      ASSERT_EQ(got.size(), 1u);
      EXPECT_NE(got[0].find("${{"), std::string::npos) << got[0];
      continue;
    }
    EXPECT_EQ(got, c.want);
  }
}

// A check file that says nothing about an environment falls back to default.yaml, and that file is
// asked for like any other. This differs from an explicitly empty name, which is refused.
TEST(ResolveDevelop, CheckFileWithoutEnvironmentBorrowsDefault) {
  auto r = ResolveDevelop({{kDevelop, "version: 1\nfrom: .zolvane/ci/lint.yaml\n"},
                           {kLint, "version: 1\nchecks:\n  lint: {cmd: make lint}\n"}});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->Needed, std::vector<std::string>{".zolvane/ci/env/default.yaml"});
}

TEST(ResolveDevelop, SizeLimit) {
  std::string vars;
  // The lines add up to 304890 bytes: 98 for each of the 3000, plus 10890 digits in the names.
  // That puts the vars alone over the limit of 262144.
  for (int i = 0; i < 3000; ++i) vars += "    V" + std::to_string(i) + ": " + std::string(90, 'x') + "\n";
  auto big = ResolveDevelop({{kDevelop, "version: 1\nenvironment:\n  vars:\n" + vars}});
  auto got = refusals(big);
  ASSERT_EQ(got.size(), 1u);
  // Only the text on both sides of the byte count is compared, so a change in the layout of the
  // document does not break the test.
  EXPECT_EQ(got[0].rfind(".zolvane/develop.yaml: the resolved session document is ", 0), 0u) << got[0];
  EXPECT_NE(got[0].find(" bytes, over the 262144-byte limit"), std::string::npos) << got[0];
}

// Aliases that would write far more than the limit are refused as soon as
// the copy passes it, not after the whole text is written; nested ones are
// refused by the readers' alias budget.
TEST(ResolveDevelop, AliasBombsAreRefusedAtOnce) {
  // One string of 1000 letters and 3000 aliases of it take about 13 KB of source, far below the
  // limit, but written out they come to more than three million characters.
  std::string arches = "[&s " + std::string(1000, 'a');
  for (int i = 0; i < 3000; ++i) arches += ", *s";
  auto copied = refusals(ResolveDevelop({{kDevelop, "version: 1\nfrom: .zolvane/ci/env/tools.yaml\n"},
                                         {kTools, "version: 1\nenvironment:\n  arch: " + arches + "]\n"}}));
  // Unlike the refusal in SizeLimit this one gives no byte count, since the copy stops before the
  // full size is known.
  EXPECT_EQ(copied, std::vector<std::string>{".zolvane/develop.yaml: the resolved session document is over the "
                                             "262144-byte limit"});

  // Each level holds the one before it four times. From two strings in a, the eight steps to i
  // give 2 x 4^8 = 131072 strings of 64 letters, over 8 MB, from a few hundred bytes of source.
  std::string bomb = "    a: &a [\"" + std::string(64, 'x') + "\", \"" + std::string(64, 'x') + "\"]\n";
  // Half a million nodes expanded: past the readers' budget, within the read's.
  for (char c = 'b'; c <= 'i'; ++c) {
    // YAML resolves an alias only to an anchor that stands before it, so each row refers to the
    // letter just above. The cast is needed because c - 1 is an int, which brace initialisation
    // would not narrow to char.
    std::string prev(1, static_cast<char>(c - 1)), name(1, c);
    bomb += "    " + name + ": &" + name + " [*" + prev + ", *" + prev + ", *" + prev + ", *" + prev + "]\n";
  }
  // The borrowed environment is empty, so the aliases come only from the vars that develop.yaml
  // adds.
  auto vars = refusals(ResolveDevelop(
      {{kDevelop, "version: 1\nfrom: .zolvane/ci/env/tools.yaml\nenvironment:\n  vars:\n" + bomb + "    A: *i\n"},
       {kTools, "version: 1\nenvironment: {}\n"}}));
  // The loop below would pass on an empty list, so the refusal itself has to be asserted first.
  // How many diagnostics there are is left open; each must name environment.vars.
  ASSERT_FALSE(vars.empty());
  for (const auto& r : vars) EXPECT_NE(r.find("environment.vars"), std::string::npos) << r;
}

}  // namespace
}  // namespace zolva::authored
