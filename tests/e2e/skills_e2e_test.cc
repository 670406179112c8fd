// `zolva skills validate` and `zolva skills push` as a user meets them: the
// built program on local folders, and against the fake platform (groups)
// and one fake registry serving the skills and uploads hosts apart.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "base/json.h"
#include "support/file_text.h"
#include "support/run_program.h"
#include "tests/e2e/peak_memory.h"
#include "support/test_paths.h"
#include "tests/fake/iam/groups_service.h"
#include "tests/fake/platform/scripted_server.h"
#include "tests/fake/registry/fake_registry.h"

namespace zolva::testing {
namespace {

namespace fs = std::filesystem;
// Both a passing and a failing validate run are expected to end with this text, so it is kept once
// here and appended to the exact outputs compared below.
constexpr char kFormatNote[] =
    "This checks format only, not authenticity. To check that Zolvane signed a published skill, run `zolva skills "
    "verify <ref>`.\n";


// Gives each test its own temporary folder, two fake platform servers and a signed-in state. The
// registry is optional: a test that pushes must call StartRegistry() before zolva(), because
// zolva() builds the --registry address from registry_ and port_ at the moment it runs.
class SkillsE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = MakeTempDir("zolva-skills-e2e");
    fs::create_directories(dir_ + "/home/.config");
    work_ = dir_ + "/work";
    fs::create_directories(work_);
    // The tests work on a copy, since one of them overwrites my-skill/SKILL.md and the shared test
    // data must stay as it is.
    fs::copy(std::string(SKILLS_TESTDATA) + "/my-skill", work_ + "/my-skill", fs::copy_options::recursive);
    org_ = groups_.AddOrganization("acme").uid();
    api_ = fake::StartFakePlatform({&groups_});
    issuer_ = fake::StartFakePlatform();
    // A fatal failure here skips the test body, but gtest still runs TearDown, which therefore has
    // to cope with servers that were not started.
    ASSERT_TRUE(api_ && issuer_);
    std::string token = UnsignedTestJWT(kAudience);
    SeedAccessToken(dir_, kAudience, token);
    // The token seeded for the program must be the very one both servers accept; a second,
    // separately made token could leave the program's calls refused.
    api_->AcceptBearer(token);
    issuer_->AcceptBearer(token);
  }
  // The servers go down before their folder is removed. Resetting an empty pointer does nothing,
  // so tests without a registry need no special case.
  void TearDown() override {
    registry_.reset();
    api_.reset();
    issuer_.reset();
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // One registry for registry.localhost:P; the uploads host takes the
  // platform token of its own audience as "_token", nothing else.
  void StartRegistry() {
    // The order of steps matters: the token has to exist before the registry starts with it as a
    // password, and the port that completes the uploads host name is known only once the registry
    // runs.
    uploadsToken_ = UnsignedTestJWT("uploads");
    fake::FakeRegistryOptions o;
    o.auth = fake::AuthMode::kBasic;
    o.per_host = true;
    o.users = {{"_token", uploadsToken_}};
    registry_ = std::make_unique<fake::FakeRegistry>(o);
    port_ = std::to_string(registry_->port());
    uploads_ = "uploads.localhost:" + port_;
    // The token is filed under the host with its port, such as uploads.localhost:4000, while the
    // audience inside the token is plain "uploads".
    SeedAccessToken(dir_, uploads_, uploadsToken_);
  }

  ProgramResult zolva(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
    ProgramOptions o;
    o.path = ZOLVA_BIN;
    // The program is told the registry host alone. That pushes arrive at uploads.localhost on the
    // same port shows that it works out the uploads host itself. Without a registry a bare
    // loopback address fills the flag, which is enough for validate.
    std::string registry = registry_ ? "https://registry.localhost:" + port_ : "http://127.0.0.1";
    o.args = {"--api", api_->url(), "--issuer", issuer_->url(), "--console", "http://127.0.0.1",
              "--registry", registry, "--audience", kAudience};
    o.args.insert(o.args.end(), args.begin(), args.end());
    o.env = IsolatedEnv(dir_);
    // Entries passed by a test replace those of the same name in the isolated environment.
    for (auto& [k, v] : env) o.env[k] = v;
    // Running inside work_ lets tests pass relative paths such as my-skill, and messages then show
    // those short paths.
    o.cwd = work_;
    return RunProgram(o);
  }

  std::string dir_, work_, org_, port_, uploads_, uploadsToken_;
  fake::iam::GroupsService groups_;
  // api_ is given the address of groups_, so groups_ is declared earlier: members are destroyed in
  // reverse order, and the service outlives the server that uses it.
  std::unique_ptr<fake::ScriptedServer> api_, issuer_;
  std::unique_ptr<fake::FakeRegistry> registry_;
};

TEST_F(SkillsE2E, ValidatePassesTheFixtureAndWarnsOnlyWhenStrict) {
  auto r = zolva({"skills", "validate", "my-skill"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The whole output is compared, not parts of it, so a license warning slipping into the run
  // without --strict would fail here.
  EXPECT_EQ(r.out,
            "✓  SKILL.md found\n"
            "✓  Frontmatter valid\n"
            "✓  name: \"my-skill\" (matches directory basename)\n"
            "✓  description: 64 chars\n"
            "✓  allowed-tools: 2 tool(s)\n"
            "✓  Total size: 251 B / 10 MB\n"
            "✓  2 file(s) will be published:\n"
            "     SKILL.md\n"
            "     scripts/run.sh\n"
            "\n"
            "Validation passed.\n" +
                std::string(kFormatNote));
  // Under --strict the missing license is a warning and not an error, so the status stays 0. The
  // text is looked for with its raw line breaks, which means -o json does not turn this report
  // into JSON.
  auto strict = zolva({"skills", "validate", "--strict", "-o", "json", "my-skill/"});
  EXPECT_EQ(strict.status, 0);
  EXPECT_TRUE(has(strict.out, "⚠  license field is recommended\n\nValidation passed.\n")) << strict.out;
}

TEST_F(SkillsE2E, ValidateReportsEveryFindingAndEscapesFileNames) {
  fs::path bad = fs::path(work_) / "Bad_Name";
  // 1025 characters is one more than the 1024 allowed, the smallest description that must be
  // refused.
  std::string skillmd = "---\nname: Bad_Name\ndescription: " + std::string(1025, 'd') + "\n---\n";
  WriteText(bad / "SKILL.md", skillmd);
  // The two files together come to 10485761 bytes, one over 10 * 1024 * 1024. SKILL.md takes 1062
  // of them and big.bin the other 10484699, so the rounded report reads 10.0 MB / 10 MB and still
  // has to be an error.
  WriteText(bad / "big.bin", std::string(10485761 - skillmd.size(), 'x'));
  // The name holds a terminal sequence that sets the window title, from ESC to BEL. The listing
  // must drop the sequence as a whole, leaving evil.txt; removing just the ESC byte would leave
  // "]0;owned" behind. The file is empty so that it does not change the total size.
  WriteText(bad / "evil\x1b]0;owned\x07.txt", "");
  auto r = zolva({"skills", "validate", "Bad_Name"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.out, "✗  name \"Bad_Name\" must match [a-z][a-z0-9-]*[a-z0-9]")) << r.out;
  EXPECT_TRUE(has(r.out, "✗  description exceeds 1024 character limit (got 1025)\n"));
  EXPECT_TRUE(has(r.out, "✗  Total size: 10.0 MB / 10 MB\n"));
  EXPECT_TRUE(has(r.out, "     evil.txt\n")) << r.out;
  EXPECT_FALSE(has(r.out, "\x1b"));
  // The three errors are the name pattern, the description length and the total size. The folder
  // is called Bad_Name too, so no mismatch between name and folder adds a fourth.
  EXPECT_TRUE(has(r.out, "\nValidation failed with 3 error(s).\n" + std::string(kFormatNote)));
  EXPECT_TRUE(has(r.err, "validation failed"));

  WriteText(fs::path(work_) / "anchored/SKILL.md", "---\nname: anchored\ndescription: d\nallowed-tools: &a Read\n---\n");
  auto anchor = zolva({"skills", "validate", "anchored"});
  EXPECT_EQ(anchor.status, 1);
  EXPECT_EQ(anchor.out, "✗  SKILL.md: allowed-tools cannot carry an anchor (line 4)\n\nValidation failed with 1 error.\n" +
                            std::string(kFormatNote));
}

// A checkout can hold a SKILL.md that is no file at all: validate names it
// at once instead of blocking on a pipe or reading a device without end.
TEST_F(SkillsE2E, ValidateRefusesASkillFileThatIsNoRegularFileAtOnce) {
  const std::string skill = work_ + "/odd/SKILL.md";
  struct Case {
    std::string name;
    std::string why;  // what the message calls it
  } cases[] = {{"zero", "a link that leaves the project"},  // refused before it is opened
               {"fifo", "a named pipe, not a regular file"},
               {"folder", "a directory, not a regular file"}};
  for (const Case& c : cases) {
    // Each case starts from an empty folder, since the entry left by the one before would make
    // creating the next SKILL.md fail. Removing the link to /dev/zero leaves the device alone.
    fs::remove_all(work_ + "/odd");
    fs::create_directories(work_ + "/odd");
    if (c.name == "zero") fs::create_symlink("/dev/zero", skill);
    // Nobody writes to this pipe, so a plain open for reading would block; the timedOut check
    // below would catch that.
    if (c.name == "fifo") { ASSERT_EQ(::mkfifo(skill.c_str(), 0600), 0); }
    if (c.name == "folder") fs::create_directories(skill);
    auto r = zolva({"skills", "validate", "odd"});
    EXPECT_FALSE(r.timedOut) << c.name;
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_TRUE(has(r.out, "✗  SKILL.md not found in odd: refusing to read odd/SKILL.md: it is " + c.why + "\n"))
        << c.name << ": " << r.out;
    // Reading /dev/zero into memory would grow without end. The cap is made from an allowance of
    // 50 * 1024 KiB, which is 50 MiB, and a plain --help run of the same program.
    EXPECT_LT(r.maxRSSKiB, PeakCapKiB(50 * 1024, [&] { return zolva({"--help"}); })) << c.name;
  }
}

TEST_F(SkillsE2E, PushSendsOneManifestUnderEveryTagToTheUploadsHostOnly) {
  StartRegistry();
  auto r = zolva({"skills", "push", "./my-skill", "-g", "acme", "-t", "v1", "-t", "latest", "-o", "json"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto doc = nlohmann::json::parse(r.out);
  std::string repo = uploads_ + "/acme/my-skill";
  EXPECT_EQ(doc["reference"], repo + ":v1");
  // The references keep the order of the -t flags, and the single "reference" field is the first
  // of them.
  EXPECT_EQ(doc["references"], nlohmann::json::array({repo + ":v1", repo + ":latest"}));
  std::string digest = doc["digest"];
  EXPECT_EQ(digest.rfind("sha256:", 0), 0u);
  // The first member of a found entry is the manifest text. Equal texts under v1 and latest mean
  // that both tags lead to one artifact, which the lookup by digest then finds as well.
  auto v1 = registry_->Manifest(repo, "v1"), latest = registry_->Manifest(repo, "latest");
  ASSERT_TRUE(v1 && latest);
  EXPECT_EQ(v1->first, latest->first);
  EXPECT_TRUE(registry_->Manifest(repo, digest).has_value());
  EXPECT_TRUE(has(v1->first, "\"mediaType\":\"application/vnd.zolvane.skill.v1+json\""));
  // Requests without a credential are allowed, as long as at least one carries it; the host check
  // applies to every request.
  bool sawCredential = false;
  for (const auto& req : registry_->Requests()) {
    EXPECT_EQ(req.host, uploads_) << req.path;
    if (!req.authorization.empty()) sawCredential = true;
  }
  EXPECT_TRUE(sawCredential);
  // The organization was looked up by name on the platform.
  EXPECT_FALSE(groups_.Calls("ListGroups").empty());
}

TEST_F(SkillsE2E, PushRefusalsAndDryRun) {
  StartRegistry();
  // " v1 " is trimmed and then counts as a repeat of v1, so two flags give one printed line. The
  // registry is started here for its port, which is part of the printed reference.
  auto dry = zolva({"skills", "push", "my-skill", "-g", "acme/tools", "-t", "v1", "-t", " v1 ", "--dry-run"});
  ASSERT_EQ(dry.status, 0) << dry.err;
  EXPECT_TRUE(has(dry.out, "Dry run — would push: " + uploads_ + "/acme/tools/my-skill:v1@sha256:")) << dry.out;
  EXPECT_EQ(std::count(dry.out.begin(), dry.out.end(), '\n'), 1);
  EXPECT_TRUE(registry_->Requests().empty());

  auto latest = zolva({"skills", "push", "my-skill", "-g", "acme", "--dry-run"});
  EXPECT_TRUE(has(latest.err, "Warning: publishing as \"latest\"")) << latest.err;

  // Invalid arguments, printed with the usage line.
  struct Case {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"-t", " "}, "--tag must not be empty"},
      {{"-g", "acme//x"}, "--group folder segments must be non-empty (no doubled slashes)"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"-o", "json", "skills", "push", "my-skill"};
    // The tag case needs a valid group, or a missing one could be what is reported. The group case
    // brings its own -g.
    if (c.args[0] != "-g") args.insert(args.end(), {"-g", "acme"});
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = zolva(args);
    EXPECT_EQ(r.status, 1) << c.error;
    // Parsing without exceptions turns output that is not JSON into a value that is no object, so
    // the next check fails with the raw text in its message.
    auto err = nlohmann::json::parse(r.err, nullptr, false);
    ASSERT_TRUE(err.is_object()) << r.err;
    EXPECT_EQ(err.value("error", ""), c.error + "\n\nzolva skills push [<path>] [flags]\n") << r.err;
  }
  auto extra = zolva({"skills", "push", "a", "b"});
  EXPECT_EQ(extra.status, 1);
  EXPECT_TRUE(registry_->Requests().empty());
}

// A dry run is for a machine without a session too (a CI job checking a
// skill before anyone signs in): it validates, packs and prints what it
// would push, says what it left out, and asks the platform nothing.
TEST_F(SkillsE2E, DryRunWithoutASessionPacksAndPrintsWithoutThePlatform) {
  StartRegistry();
  // This has to follow StartRegistry(), which seeds one more token. With the cache gone the
  // program finds neither the platform token nor the one for the uploads host.
  fs::remove_all(dir_ + "/cache");
  std::string host = "uploads.localhost:" + port_;
  // With -g the group is printed as typed, because nobody can look it up; without it the place is
  // held by <org>. The last case shows that -o json leaves the line as it is.
  struct Case {
    std::vector<std::string> args;
    std::string reference, skipped;
  } cases[] = {
      {{"-g", "acme/tools", "-t", "v1"}, host + "/acme/tools/my-skill:v1@sha256:", "looking up the organization"},
      {{"-t", "v1"}, host + "/<org>/my-skill:v1@sha256:", "picking the organization (shown as <org>)"},
      {{"-g", "acme", "-t", "v1", "-o", "json"}, host + "/acme/my-skill:v1@sha256:", "looking up the organization"},
  };
  std::string digest;
  for (const Case& c : cases) {
    std::vector<std::string> args = {"skills", "push", "my-skill", "--dry-run"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = zolva(args);
    ASSERT_EQ(r.status, 0) << c.reference << ": " << r.err;
    EXPECT_EQ(r.out.rfind("Dry run — would push: " + c.reference, 0), 0u) << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    EXPECT_TRUE(has(r.err, "Dry run: skipped " + c.skipped +
                               ", the terms check, the token and the push; nothing was sent to the platform or the "
                               "registry.\n"))
        << r.err;
    // The same folder packs to the same artifact whatever the target.
    std::string got = r.out.substr(r.out.find("@sha256:") + 1);
    // The first case sets the digest and the later ones must repeat it. The compared text runs
    // from "sha256:" to the end of the output, line break included.
    if (digest.empty()) digest = got;
    EXPECT_EQ(got, digest);
  }
  // A broken skill still fails the dry run: validation is not skipped.
  WriteText(fs::path(work_) / "my-skill/SKILL.md", "---\nname: Other\n---\n");
  auto bad = zolva({"skills", "push", "my-skill", "-g", "acme", "--dry-run"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_FALSE(has(bad.out, "would push")) << bad.out;

  // These checks come last so that they cover the three good runs and the broken one together.
  EXPECT_TRUE(registry_->Requests().empty());
  EXPECT_TRUE(groups_.Calls("ListGroups").empty());
  EXPECT_TRUE(api_->Calls().empty());
  EXPECT_TRUE(issuer_->Calls().empty());
  // A dry run must not leave a cache folder behind either, so the one removed at the start has to
  // be still missing.
  EXPECT_FALSE(fs::exists(dir_ + "/cache/zolvane"));
}

}  // namespace
}  // namespace zolva::testing
