// Services as `checks validate` refuses them: definition files, each
// `services:` entry with its position, exports merged into the
// environment, and the bound on an entry written back through aliases.
#include <gtest/gtest.h>

#include "checks/authored/authored.h"
#include "checks/authored/parser.h"
#include "diagnostic_lines.h"

namespace zolva::authored {
namespace {

// Parses a default environment whose `services:` list varies from test to test, together with a
// map of definition files, and checks either the merged environment of the check or the exact
// diagnostics. parseServices builds both YAML files around the list, so an entry's line and column
// follow from its place in that text. A definition and the entry that refers to it are judged
// separately, which is why one bad definition can yield two lines. The last tests cover which
// paths count as helpers and how large an entry may grow.
constexpr char kPG[] = ".zolvane/ci/services/pg/pg.yaml";
// Shares the package go with the environment that parseServices writes, and exports one variable,
// so that both merging and conflicts can be seen.
constexpr char kPGDef[] = "version: 1\nname: pg\npackages: [postgresql, go]\ncmd: [postgres]\nexports: {PGHOST: localhost}\n";

// The default environment with packages go and this `services:` list.
Result parseServices(const std::string& list, std::map<std::string, std::string> files = {{kPG, kPGDef}},
                     const std::string& vars = "") {
  files[".zolvane/ci/env/default.yaml"] =
      "version: 1\nenvironment:\n  services:\n" + list + "  packages: [go]\n" + vars;
  // The check names no environment and so runs in the default one, where the services are.
  files[".zolvane/ci/go.yaml"] = "version: 1\nchecks:\n  c: {cmd: [t]}\n";
  return Parse(files);
}

TEST(Services, ReferencesResolveIntoTheEnvironment) {
  auto r = parseServices("    - pg\n    - {name: cache, cmd: [redis-server], timeout: 90s}\n");
  ASSERT_TRUE(r.Diagnostics.empty()) << lines(r).front();
  const auto& env = r.Workflow->jobs().at("c").environment();
  ASSERT_EQ(env.services_size(), 2);
  EXPECT_EQ(env.services(0).name(), "pg");
  // A referenced service works in its definition's directory, an inline one in the directory of
  // the environment file.
  EXPECT_EQ(env.services(0).workdir(), ".zolvane/ci/services/pg");
  // An omitted timeout stays empty; no default is filled in.
  EXPECT_EQ(env.services(0).timeout(), "");
  EXPECT_EQ(env.services(1).workdir(), ".zolvane/ci/env");
  EXPECT_EQ(env.services(1).timeout(), "90s");
  // go is listed by the environment and by pg but appears once.
  EXPECT_EQ(std::vector<std::string>(env.packages().begin(), env.packages().end()),
            (std::vector<std::string>{"go", "postgresql"}));
  EXPECT_EQ(env.variables().at("PGHOST"), "localhost");
}

TEST(Services, EntriesRefusedAtTheirPosition) {
  // The missing name matters only where nothing else supplies it: plain `pg` is refused, while
  // `{uses: pg, name: db}` passes.
  std::map<std::string, std::string> unnamed = {{kPG, "version: 1\ncmd: [postgres]\n"}};
  struct {
    const char* name;
    std::string list;
    std::map<std::string, std::string> files;
    std::vector<std::string> want;
  } cases[] = {
      {"a definition without a name", "    - pg\n", unnamed, {at(4, 7, "service: invalid service name \"\"")}},
      {"the same with a name", "    - {uses: pg, name: db}\n", unnamed, {}},
      {"a path", "    - pg/x\n", {{kPG, kPGDef}},
       {at(4, 7, "service: invalid service reference \"pg/x\": use a directory name, not a path")}},
      {"an unquoted number", "    - 5432\n", {{kPG, kPGDef}}, {at(4, 7, "service: service reference must be a string")}},
      {"no definition", "    - redis\n", {{kPG, kPGDef}},
       {at(4, 7, "no service \"redis\": expected a definition at \".zolvane/ci/services/redis/redis.yaml\"")}},
      {"twice", "    - pg\n    - pg\n", {{kPG, kPGDef}}, {at(5, 7, "duplicate service \"pg\"")}},
      {"two services export one variable", "    - pg\n    - {uses: pg, name: db}\n", {{kPG, kPGDef}},
       {at(5, 7, "service \"db\" export \"PGHOST\" conflicts with an environment variable or another service export")}},
      {"not a list", "    pg: {}\n", {{kPG, kPGDef}}, {at(4, 5, "services must be a list")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(lines(parseServices(c.list, c.files)), c.want);
  }
  // vars written after services: still the environment's own.
  EXPECT_EQ(lines(parseServices("    - pg\n", {{kPG, kPGDef}}, "  vars: {PGHOST: db}\n")),
            (std::vector<std::string>{at(
                4, 7, "service \"pg\" export \"PGHOST\" conflicts with an environment variable or another service export")}));
}

TEST(Services, DefinitionFiles) {
  struct {
    const char* name;
    std::map<std::string, std::string> files;
    // The list is `- pg` in each row. If pg's own definition is refused, the file's line comes
    // first and the entry then finds no service; if a stray file is at fault, pg still resolves
    // and one line remains. The `[` in the helpers would be a YAML error if read. In the size row
    // sizeof counts the closing NUL, so 92 bytes of definition, `#` and 65444 fillers make 65537,
    // one over the bound, and the filler is a YAML comment.
    std::vector<std::string> want;
  } cases[] = {
      {"helpers are never parsed",
       {{kPG, kPGDef}, {".zolvane/ci/services/pg/README.md", "["}, {".zolvane/ci/services/pg/sql/pg.yaml", "["}},
       {}},
      {"a file in the services directory", {{kPG, kPGDef}, {".zolvane/ci/services/pg.yaml", kPGDef}},
       {".zolvane/ci/services/pg.yaml: service definitions live at .zolvane/ci/services/<name>/<name>.yaml; put "
        "helpers in the same service directory"}},
      {"yml", {{kPG, kPGDef}, {".zolvane/ci/services/db/db.yml", kPGDef}},
       {".zolvane/ci/services/db/db.yml: service definitions use the .yaml extension, not .yml"}},
      {"a second document", {{kPG, std::string(kPGDef) + "---\nversion: 1\n"}},
       {".zolvane/ci/services/pg/pg.yaml: service definition: expected exactly one service document",
        at(4, 7, "no service \"pg\": expected a definition at \".zolvane/ci/services/pg/pg.yaml\"")}},
      {"65537 bytes", {{kPG, std::string(kPGDef) + "#" + std::string(65536 - sizeof(kPGDef) + 1, 'x')}},
       {".zolvane/ci/services/pg/pg.yaml: service definition: service definition exceeds 64 KiB",
        at(4, 7, "no service \"pg\": expected a definition at \".zolvane/ci/services/pg/pg.yaml\"")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(lines(parseServices("    - pg\n", c.files)), c.want);
  }
  EXPECT_TRUE(IsServiceHelper(".zolvane/ci/services/pg/init.sql"));
  // A nested file is a helper even when it bears the definition's name; a .yml in the definition's
  // place is not, nor is the bare directory path.
  EXPECT_TRUE(IsServiceHelper(".zolvane/ci/services/pg/conf/pg.yaml"));
  EXPECT_FALSE(IsServiceHelper(".zolvane/ci/services/pg/pg.yml"));
  EXPECT_FALSE(IsServiceHelper(".zolvane/ci/services/pg"));
}

TEST(Services, AnEntryExpandingThroughAliasesIsRefusedOnce) {
  // A few lines whose aliases write out to megabytes: the entry is cut off
  // at the definition bound while it is written back.
  std::string big(4000, 'x');
  std::string list = "    - &b {name: b, cmd: [\"" + big + "\"]}\n";
  std::string l2 = "    - &c [*b, *b, *b, *b, *b, *b, *b, *b, *b, *b]\n";
  std::string l3 = "    - &d [*c, *c, *c, *c, *c, *c, *c, *c, *c, *c]\n";
  std::string bomb = "    - *d\n";
  auto r = parseServices(list + l2 + l3 + bomb, {});
  std::vector<std::string> got = lines(r);
  ASSERT_EQ(got.size(), 3u) << got.front();
  // `c` fits the bound, so it is refused for its shape, a list.
  EXPECT_EQ(got[0], at(5, 7, "service: service needs a name, uses reference or inline definition mapping"));
  EXPECT_EQ(got[1], at(6, 7, "service: service definition exceeds 64 KiB"));
  // The alias is refused at its own position, not at the anchor's.
  EXPECT_EQ(got[2], at(7, 7, "service: service definition exceeds 64 KiB"));
}

}  // namespace
}  // namespace zolva::authored
