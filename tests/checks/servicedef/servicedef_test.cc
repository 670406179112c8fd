// Service definitions: decoding, validation, binding inputs, and the
// bounded link-refusing reader of definition files.
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "checks/servicedef/servicedef.h"

namespace zolva::servicedef {
namespace {

// Runs YAML service definitions through their whole life: decoding into a validated definition,
// decoding the shorter references that name or embed one, binding caller inputs into variables,
// and reading the bytes from a directory tree. Decode and DecodeReference judge the form, and
// Resolve then checks what depends on the caller, such as supplied values and the final name. The
// size limit holds in both Decode and ReadFile. Refusals are mostly compared by their full
// message, so rewording one breaks its test.
TEST(Decode, StrictOneDocumentValidated) {
  auto ok = Decode("version: 1\nname: pg\ncmd: [postgres, -p, 5432]\ntimeout: 1m30s\nexports: {PGPORT: 5432}\n");
  ASSERT_TRUE(ok.ok()) << ok.error().Message();
  // The YAML value is an unquoted integer, yet it must come back as the text "5432", since exports
  // are held as strings.
  EXPECT_EQ(ok->Exports.at("PGPORT"), "5432");
  // Apart from the third row, each text adds or changes something in an accepted document. A
  // document without a version reads as version 0 and is refused as such, so omitting it doesn't
  // mean version 1 here. A repeated env is reported by the env, while a clash with vars is
  // reported by the input.
  struct {
    std::string text, want;
  } cases[] = {
      {"version: 1\ncmd: [a]\n---\nversion: 1\n", "expected exactly one service document"},
      {"version: 2\ncmd: [a]\n", "unsupported service version 2"},
      {"cmd: [a]\n", "unsupported service version 0"},
      {"version: 1\ncmd: [\"\"]\n", "service cmd must be nonempty argv"},
      {"version: 1\ncmd: [a]\ntimeout: 0s\n", "invalid readiness timeout \"0s\""},
      {"version: 1\ncmd: [a]\ntimeout: -5s\n", "invalid readiness timeout \"-5s\""},
      {"version: 1\ncmd: [a]\nvars: {1X: y}\n", "invalid service variable \"1X\""},
      {"version: 1\ncmd: [a]\nexports: {\"A-B\": y}\n", "invalid service export \"A-B\""},
      {"version: 1\nname: Pg\ncmd: [a]\n", "invalid service name \"Pg\""},
      {"version: 1\ncmd: [a]\ninputs: {port: {type: integer, env: \"\"}}\n", "input \"port\" needs a valid env name"},
      {"version: 1\ncmd: [a]\ninputs: {a: {type: string, env: X}, b: {type: string, env: X}}\n",
       "inputs repeat env \"X\""},
      {"version: 1\ncmd: [a]\nvars: {X: y}\ninputs: {a: {type: string, env: X}}\n", "input \"a\" conflicts with vars.X"},
      {"version: 1\ncmd: [a]\ninputs: {a: {type: float, env: X}}\n", "input \"a\" has unsupported type \"float\""},
      {"version: 1\ncmd: [a]\ninputs: {a: {type: string, env: X, required: true, default: x}}\n",
       "input \"a\" is required and has a default"},
      {"version: 1\ncmd: [a]\ninputs: {a: {type: boolean, env: X, default: yes}}\n",
       "input \"a\" default: expected true or false"},
  };
  for (const auto& c : cases) {
    auto got = Decode(c.text);
    ASSERT_FALSE(got.ok()) << c.text;
    EXPECT_EQ(got.error().Message(), c.want) << c.text;
  }
  // Only a fragment is matched here, which leaves the text around the field name free to change.
  auto unknown = Decode("version: 1\ncmd: [a]\nimage: x\n");
  ASSERT_FALSE(unknown.ok());
  EXPECT_NE(unknown.error().Message().find("field image not found"), std::string::npos) << unknown.error().Message();
  // The text is all spaces, so this message shows that size is judged ahead of content: blank
  // input one byte over the limit isn't reported as a missing document.
  EXPECT_EQ(Decode(std::string(kMaxDocumentBytes + 1, ' ')).error().Message(), "service definition exceeds 64 KiB");
}

TEST(DecodeReference, ThreeForms) {
  auto name = DecodeReference("postgres\n");
  ASSERT_TRUE(name.ok());
  EXPECT_EQ(name->Uses, "postgres");
  auto uses = DecodeReference("{uses: pg, name: db, with: {port: 5432}}\n");
  ASSERT_TRUE(uses.ok()) << uses.error().Message();
  EXPECT_EQ(uses->Name, "db");
  EXPECT_EQ(uses->With.at("port"), "5432");
  auto inline_ = DecodeReference("{name: cache, cmd: [redis-server]}\n");
  ASSERT_TRUE(inline_.ok()) << inline_.error().Message();
  ASSERT_TRUE(inline_->Inline.has_value());
  // An inline definition may leave out its version and gets 1, whereas Decode refuses the same
  // omission. A version that is written still counts, as the row with version 2 shows.
  EXPECT_EQ(inline_->Inline->Version, 1);
  EXPECT_EQ(inline_->Inline->Name, "cache");

  // Unquoted 5432, true and ~ are YAML scalars of other types, so they fail before any name check.
  // A mapping needs either uses or a definition, and both or neither is refused. In the backslash
  // row YAML decodes the quoted text to a\b, and the message escapes that backslash again.
  struct {
    const char* text;
    std::string want;
  } cases[] = {
      {"5432\n", "service reference must be a string"},
      {"true\n", "service reference must be a string"},
      {"~\n", "service reference must be a string"},
      {"[a]\n", "service needs a name, uses reference or inline definition mapping"},
      {"{uses: pg, cmd: [a]}\n", "service needs exactly one uses reference or inline definition"},
      {"{name: db}\n", "service needs exactly one uses reference or inline definition"},
      {"\"\"\n", "service needs exactly one uses reference or inline definition"},
      {"pg/x\n", "invalid service reference \"pg/x\": use a directory name, not a path"},
      {"..\n", "invalid service reference \"..\": use a directory name, not a path"},
      {"\"a\\\\b\"\n", "invalid service reference \"a\\\\b\": use a directory name, not a path"},
      {"{uses: pg, name: Db}\n", "invalid service name \"Db\""},
      {"{version: 2, cmd: [a]}\n", "unsupported service version 2"},
  };
  for (const auto& c : cases) {
    auto got = DecodeReference(c.text);
    ASSERT_FALSE(got.ok()) << c.text;
    EXPECT_EQ(got.error().Message(), c.want) << c.text;
  }
  // Quoting makes the same digits a string, and the name is then accepted.
  EXPECT_TRUE(DecodeReference("\"5432\"\n").ok());
}

TEST(Resolve, InputsBindIntoVars) {
  // The three inputs cover the ways a value can arise: port falls back to its default, user must
  // be supplied, and debug may stay unset.
  auto def = Decode(
      "version: 1\nname: pg\ncmd: [postgres]\nvars: {PGDATA: /data}\ninputs:\n"
      "  port: {type: integer, env: PGPORT, default: \"5432\"}\n"
      "  user: {type: string, env: PGUSER, required: true}\n"
      "  debug: {type: boolean, env: PGDEBUG}\n");
  ASSERT_TRUE(def.ok()) << def.error().Message();
  auto cfg = def->Resolve("", {{"user", "ci"}});
  ASSERT_TRUE(cfg.ok()) << cfg.error().Message();
  EXPECT_EQ(cfg->Name, "pg");
  // PGDEBUG must be absent, not empty: an optional input with neither value nor default adds no
  // variable. The whole map is compared, so an extra entry would fail too.
  EXPECT_EQ(cfg->Vars, (std::map<std::string, std::string>{{"PGDATA", "/data"}, {"PGPORT", "5432"}, {"PGUSER", "ci"}}));
  // No timeout is set in the definition, so 60 seconds is the default. Raw counts are compared,
  // which also ties the result to nanoseconds.
  EXPECT_EQ(cfg->ReadinessTimeout()->count(), std::chrono::nanoseconds(std::chrono::seconds(60)).count());
  // A given name replaces the definition's own. The integer check accepts a sign and keeps the
  // text as written, so "+7" isn't turned into "7".
  EXPECT_EQ(def->Resolve("db", {{"user", "ci"}, {"port", "+7"}})->Vars.at("PGPORT"), "+7");

  // The NUL row needs the explicit length 3: built from the bare literal, the string would end at
  // the NUL and be a plain "a".
  struct {
    std::map<std::string, std::string> with;
    std::string want;
  } cases[] = {
      {{}, "missing service input \"user\""},
      {{{"user", "ci"}, {"port", "54x"}}, "input \"port\": expected integer"},
      {{{"user", "ci"}, {"nope", "1"}}, "unknown service input \"nope\""},
      {{{"user", std::string("a\0b", 3)}}, "input \"user\": value contains NUL"},
  };
  for (const auto& c : cases) {
    auto got = def->Resolve("", c.with);
    ASSERT_FALSE(got.ok()) << c.want;
    EXPECT_EQ(got.error().Message(), c.want);
  }
  // Decoding accepts a definition without a name, because the caller may still give one. Only when
  // both are empty does Resolve refuse.
  auto unnamed = Decode("version: 1\ncmd: [a]\n");
  ASSERT_TRUE(unnamed.ok());
  EXPECT_EQ(unnamed->Resolve("", {}).error().Message(), "invalid service name \"\"");
}

// Gives each test a directory tree under the system's temporary directory. The process id in its
// name keeps processes running at the same time apart, and TearDown removes the tree with all its
// links.
class ReadFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() / ("servicedef-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root_ / ".zolvane/ci/services/pg");
  }
  void TearDown() override { std::filesystem::remove_all(root_); }
  // The temporary stream closes at the end of the statement, so the bytes are on file before the
  // next read. Opening it truncates, so a second write replaces the first.
  void write(const std::string& rel, size_t bytes) { std::ofstream(root_ / rel) << std::string(bytes, '#'); }
  Result<std::string> read(const std::string& rel) {
    auto fs = files::OpenTreeFS(root_.string());
    if (!fs.ok()) return fs.error();
    return ReadFile(**fs, rel);
  }
  std::filesystem::path root_;
};

TEST_F(ReadFileTest, BoundedAndNoLinks) {
  write(".zolvane/ci/services/pg/pg.yaml", kMaxDocumentBytes);
  auto exact = read(".zolvane/ci/services/pg/pg.yaml");
  ASSERT_TRUE(exact.ok()) << exact.error().Message();
  EXPECT_EQ(exact->size(), kMaxDocumentBytes);
  write(".zolvane/ci/services/pg/pg.yaml", kMaxDocumentBytes + 1);
  EXPECT_EQ(read(".zolvane/ci/services/pg/pg.yaml").error().Message(), "service definition exceeds 64 KiB");

  // The link targets lie inside the root, so the refusals below are for the links themselves and
  // not for leaving the tree. One link is the last path element, the other a parent directory
  // holding a regular file, so checking just the last element would miss the second.
  std::filesystem::create_directories(root_ / "elsewhere/pg");
  std::ofstream(root_ / "elsewhere/pg/pg.yaml") << "version: 1\n";
  std::filesystem::create_symlink(root_ / "elsewhere/pg/pg.yaml", root_ / ".zolvane/ci/services/pg/link.yaml");
  std::filesystem::create_directory_symlink(root_ / "elsewhere/pg", root_ / ".zolvane/ci/services/db");
  EXPECT_EQ(read(".zolvane/ci/services/pg/link.yaml").error().Message(),
            "service path \".zolvane/ci/services/pg/link.yaml\" contains a symlink");
  EXPECT_EQ(read(".zolvane/ci/services/db/pg.yaml").error().Message(),
            "service path \".zolvane/ci/services/db/pg.yaml\" contains a symlink");
  // None of the relative paths exists under the root, so the message shows that a path is refused
  // for its form before it is looked up.
  for (const char* bad : {"/etc/passwd", "a//b", "./a", "a/../b", ""})
    EXPECT_EQ(read(bad).error().Message(), "invalid service path \"" + std::string(bad) + "\"");
}

}  // namespace
}  // namespace zolva::servicedef
