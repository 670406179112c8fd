// Taking published skills onto a machine, as a user meets it: the built
// program under a temporary HOME against one fake registry serving the
// skills and uploads hosts apart (skills published into it with
// `skills registry publish`), and Debian's own registry for plain OCI
// references.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <algorithm>
#include <filesystem>
#include <cstdio>
#include <map>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "base/base64.h"
#include "base/files.h"
#include "base/json.h"
#include "fake/rawhttp/flaky_front.h"
#include "support/file_text.h"
#include "support/folder_exchanger.h"
#include "support/loopback_port.h"
#include "support/run_program.h"
#include "support/test_paths.h"
#include "tests/fake/platform/scripted_server.h"
#include "tests/fake/registry/fake_registry.h"

extern char** environ;

namespace zolva::testing {
namespace {

namespace fs = std::filesystem;


std::string readFile(const fs::path& p) {
  auto r = files::ReadFile(p.string(), files::Confinement::OwnTemporary());
  return r.ok() ? *r : "";
}

class SkillsInstallE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = MakeTempDir("zolva-skills-install");
    home_ = dir_ + "/home";
    work_ = dir_ + "/work";
    fs::create_directories(home_ + "/.config");
    fs::create_directories(work_);
    fs::copy(std::string(SKILLS_TESTDATA) + "/my-skill", dir_ + "/my-skill", fs::copy_options::recursive);
    api_ = fake::StartFakePlatform();
    issuer_ = fake::StartFakePlatform();
    ASSERT_TRUE(api_ && issuer_);
    std::string token = UnsignedTestJWT(kAudience);
    SeedAccessToken(dir_, kAudience, token);
    api_->AcceptBearer(token);
    issuer_->AcceptBearer(token);

    token_ = UnsignedTestJWT("registry");
    fake::FakeRegistryOptions o;
    o.auth = fake::AuthMode::kBasic;
    o.per_host = true;
    o.users = {{"_token", token_}};
    registry_ = std::make_unique<fake::FakeRegistry>(o);
    port_ = std::to_string(registry_->port());
    skills_ = "skills.localhost:" + port_;
    uploads_ = "uploads.localhost:" + port_;
    SeedAccessToken(dir_, skills_, token_);
    SeedAccessToken(dir_, uploads_, token_);
    // `skills registry` reads the Docker configuration only.
    std::string auth = base64::Encode("_token:" + token_);
    WriteText(home_ + "/.docker/config.json",
              R"({"auths":{")" + skills_ + R"(":{"auth":")" + auth + R"("},")" + uploads_ + R"(":{"auth":")" + auth +
                  R"("}}})");
  }
  void TearDown() override {
    registry_.reset();
    api_.reset();
    issuer_.reset();
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  ProgramResult zolva(std::vector<std::string> args, std::string cwd = "",
                      const std::map<std::string, std::string>& env = {}) {
    ProgramOptions o;
    o.path = ZOLVA_BIN;
    o.args = {"--api", api_->url(), "--issuer", issuer_->url(), "--console", "http://127.0.0.1",
              "--registry", "https://registry.localhost:" + port_, "--audience", kAudience};
    o.args.insert(o.args.end(), args.begin(), args.end());
    o.env = IsolatedEnv(dir_);
    for (const auto& [k, v] : env) o.env[k] = v;
    o.cwd = cwd.empty() ? work_ : cwd;
    return RunProgram(o);
  }

  std::string publish(const std::string& ref) {
    auto r = zolva({"skills", "registry", "publish", "--dir", dir_ + "/my-skill", ref});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }

  std::string dir_, home_, work_, port_, skills_, uploads_, token_;
  std::unique_ptr<fake::ScriptedServer> api_, issuer_;
  std::unique_ptr<fake::FakeRegistry> registry_;
};

TEST_F(SkillsInstallE2E, InstallLinksRecordsRefusesAnotherSourceAndUninstalls) {
  std::string published = publish(skills_ + "/zolvane/github/lint");
  EXPECT_EQ(published.rfind(skills_ + "/zolvane/github/lint@sha256:", 0), 0u) << published;
  EXPECT_EQ(std::count(published.begin(), published.end(), '\n'), 1);
  fs::create_directories(home_ + "/.claude");
  fs::create_directories(home_ + "/.codex");
  registry_->ClearRequests();

  auto r = zolva({"skills", "install", "zolvane/github/lint"});
  ASSERT_EQ(r.status, 0) << r.err;
  fs::path canonical = fs::path(work_) / ".agents/skills/zolvane-github-lint";
  EXPECT_TRUE(fs::exists(canonical / "SKILL.md"));
  EXPECT_EQ(fs::read_symlink(fs::path(work_) / ".claude/skills/zolvane-github-lint"),
            "../../.agents/skills/zolvane-github-lint");
  // The published script stays executable (0755 less the umask), every
  // other file 0644.
  struct stat st;
  ASSERT_EQ(::stat((canonical / "scripts/run.sh").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  ASSERT_EQ(::stat((canonical / "SKILL.md").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  auto lock = nlohmann::json::parse(readFile(fs::path(work_) / "skills-lock.json"));
  auto entry = lock["skills"]["zolvane-github-lint"];
  EXPECT_EQ(entry["source"], skills_ + "/zolvane/github/lint");
  EXPECT_EQ(entry["ref"], "latest");
  EXPECT_EQ(entry["sourceType"], "oci");
  EXPECT_EQ(entry["sourceUrl"], published.substr(0, published.size() - 1));
  EXPECT_EQ(entry["computedHash"].get<std::string>().size(), 64u);
  EXPECT_TRUE(has(r.err, "Installing github/lint\n")) << r.err;
  EXPECT_TRUE(has(r.err, "Recorded " + entry["sourceUrl"].get<std::string>() + " in skills-lock.json\n"));
  EXPECT_TRUE(has(r.out, "symlink → ../../.agents/skills/zolvane-github-lint")) << r.out;
  EXPECT_TRUE(has(r.out, "canonical copy"));
  // The platform token went to the skills host as "_token", to nothing else.
  bool credential = false;
  for (const auto& req : registry_->Requests()) {
    EXPECT_EQ(req.host, skills_) << req.path;
    credential = credential || !req.authorization.empty();
  }
  EXPECT_TRUE(credential);

  // The lock names another repository under that name: refused, nothing changes.
  std::string locked = readFile(fs::path(work_) / "skills-lock.json");
  std::string other = locked;
  other.replace(other.find(skills_ + "/zolvane/github/lint\""), (skills_ + "/zolvane/github/lint").size(),
                skills_ + "/zolvane/other/lint");
  WriteText(fs::path(work_) / "skills-lock.json", other);
  auto conflict = zolva({"skills", "install", "zolvane/github/lint"});
  EXPECT_EQ(conflict.status, 1);
  EXPECT_TRUE(has(conflict.err, "install conflict: zolvane-github-lint is already installed from " + skills_ +
                                    "/zolvane/other/lint, a different source than " + skills_ +
                                    "/zolvane/github/lint; uninstall it first"))
      << conflict.err;
  EXPECT_EQ(readFile(fs::path(work_) / "skills-lock.json"), other);
  WriteText(fs::path(work_) / "skills-lock.json", locked);

  auto gone = zolva({"skills", "uninstall", "zolvane-github-lint", "-y"});
  ASSERT_EQ(gone.status, 0) << gone.err;
  EXPECT_EQ(gone.out, "Uninstalled skill \"zolvane-github-lint\" from project-local directories.\n");
  EXPECT_FALSE(fs::exists(fs::symlink_status(fs::path(work_) / ".claude/skills/zolvane-github-lint")));
  EXPECT_FALSE(fs::exists(canonical));
  auto after = nlohmann::json::parse(readFile(fs::path(work_) / "skills-lock.json"));
  EXPECT_TRUE(after["skills"].empty());

  auto again = zolva({"skills", "uninstall", "zolvane-github-lint", "-y"});
  EXPECT_EQ(again.status, 1);
  EXPECT_TRUE(has(again.err, "skill \"zolvane-github-lint\" is not installed in project-local directories"));
  auto escape = zolva({"skills", "uninstall", "..", "-y"});
  EXPECT_EQ(escape.status, 1);
  EXPECT_TRUE(has(escape.err, "zolva skills uninstall <name> [flags]")) << escape.err;
}

// Uninstalling from some agents takes only theirs: the shared copy stays
// while another agent's link leads into it, no link is left dangling, and
// the lock entry goes only with the last agent's copy.
// A skill whose instructions run its own script (the shape of remix's
// supersede-pr: scripts/close_superseded_pr.ts, 0775 in git): installed
// linked or copied, the script runs from the agent's folder.
TEST_F(SkillsInstallE2E, AnInstalledSkillsScriptRunsFromEveryAgentsFolder) {
  const std::string src = dir_ + "/supersede-pr";
  fs::create_directories(src + "/scripts");
  WriteText(src + "/SKILL.md",
            "---\nname: supersede-pr\ndescription: Closes a superseded pull request.\n---\n\n"
            "Run `./scripts/close_superseded_pr.ts <old> <new>`.\n");
  const std::string script = src + "/scripts/close_superseded_pr.ts";
  WriteText(script, "#!/bin/sh\necho \"closing $1 in favour of $2\"\n");
  ASSERT_EQ(::chmod(script.c_str(), 0775), 0);
  auto pushed = zolva({"skills", "registry", "publish", "--dir", src, skills_ + "/zolvane/github/supersede-pr"});
  ASSERT_EQ(pushed.status, 0) << pushed.err;
  fs::create_directories(home_ + "/.claude");
  for (bool copy : {false, true}) {
    std::vector<std::string> args = {"skills", "install", "zolvane/github/supersede-pr", "-a", "claude-code"};
    if (copy) args.push_back("--copy");
    auto r = zolva(args);
    ASSERT_EQ(r.status, 0) << r.err;
    ProgramOptions run;
    run.path = work_ + "/.claude/skills/zolvane-github-supersede-pr/scripts/close_superseded_pr.ts";
    run.args = {"#1", "#2"};
    run.cwd = work_;
    ProgramResult ran = RunProgram(run);
    EXPECT_EQ(ran.status, 0) << (copy ? "copied: " : "linked: ") << ran.err;
    EXPECT_EQ(ran.out, "closing #1 in favour of #2\n") << (copy ? "copied" : "linked");
  }
}

TEST_F(SkillsInstallE2E, UninstallFromSomeAgentsSparesTheOthers) {
  publish(skills_ + "/zolvane/github/lint");
  const std::string name = "zolvane-github-lint";
  const fs::path w(work_);
  const std::vector<std::string> linked = {".claude/skills", ".cursor/skills", ".cline/skills", ".roo-code/skills",
                                           ".opencode/skills"};
  auto locked = [&] {
    auto doc = nlohmann::json::parse(readFile(w / "skills-lock.json"), nullptr, false);
    return doc.is_object() && doc["skills"].contains(name);
  };
  auto entry = [&](const std::string& dir) { return fs::exists(fs::symlink_status(w / dir / name)); };
  auto install = [&] {
    auto r = zolva({"skills", "install", "zolvane/github/lint", "--agent", "*"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(locked());
  };
  install();

  auto one = zolva({"skills", "uninstall", name, "-y", "--agent", "cursor"});
  ASSERT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(one.out, "Uninstalled skill \"" + name + "\" from project-local directories.\n");
  EXPECT_TRUE(has(one.err, "The shared copy .agents/skills/" + name +
                               " stays, in use by Claude Code, Cline, Roo Code, OpenCode.\n"))
      << one.err;
  EXPECT_FALSE(entry(".cursor/skills"));
  for (std::string dir : {".claude/skills", ".cline/skills", ".roo-code/skills", ".opencode/skills"}) {
    EXPECT_TRUE(fs::exists(w / dir / name / "SKILL.md")) << dir << " lost its skill";
  }
  EXPECT_TRUE(locked()) << "four agents still hold it";

  auto rest = zolva({"skills", "uninstall", name, "-y", "--agent", "claude-code", "--agent", "cline", "--agent",
                     "roo-code", "--agent", "opencode"});
  ASSERT_EQ(rest.status, 0) << rest.err;
  EXPECT_FALSE(has(rest.err, "shared copy")) << rest.err;
  for (const std::string& dir : linked) EXPECT_FALSE(entry(dir)) << dir;
  EXPECT_FALSE(fs::exists(fs::symlink_status(w / ".agents/skills" / name)));
  EXPECT_FALSE(locked());
  auto none = zolva({"skills", "uninstall", name, "-y"});
  EXPECT_EQ(none.status, 1);
  EXPECT_TRUE(has(none.err, "is not installed in project-local directories")) << none.err;

  // What an earlier build left behind (the shared copy gone under links
  // still pointing at it) is cleared by a plain uninstall, lock entry too.
  install();
  fs::remove_all(w / ".agents/skills" / name);
  auto stale = zolva({"skills", "uninstall", name, "-y"});
  ASSERT_EQ(stale.status, 0) << stale.err;
  for (const std::string& dir : linked) EXPECT_FALSE(entry(dir)) << dir;
  EXPECT_FALSE(locked());
}

// Every unpacking ends in one rename beside where it goes, whatever the
// temporary folder is (here one that does not exist, as good as one on
// another file system): installs with links and with copies, and pulls,
// each a second time over the first, leave the skill whole and no staged
// folder behind.
TEST_F(SkillsInstallE2E, UnpackingStagesBesideItsDestinationNotInTheTemporaryFolder) {
  publish(skills_ + "/zolvane/github/lint");
  const std::map<std::string, std::string> env = {{"TMPDIR", dir_ + "/no-such-folder"}};
  const fs::path work(work_);
  auto leftovers = [&] {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(work))
      if (e.path().filename().string().find(".zolva-") != std::string::npos) out.push_back(e.path().string());
    return out;
  };
  const std::vector<std::vector<std::string>> runs = {
      {"skills", "install", "zolvane/github/lint", "-a", "claude-code"},
      {"skills", "install", "zolvane/github/lint", "-a", "cursor", "-a", "codex", "--copy"},
      {"skills", "pull", "zolvane/github/lint", "./pulled"},
      {"skills", "pull", "zolvane/github/lint", "./pulled", "--force"},
  };
  for (const auto& args : runs) {
    for (int time = 0; time < 2; ++time) {
      auto r = zolva(args, "", env);
      if (args[1] == "pull" && args.size() == 4 && time == 1) {
        EXPECT_EQ(r.status, 1) << "a second pull without --force is refused";
        continue;
      }
      ASSERT_EQ(r.status, 0) << args[1] << " " << args.back() << ": " << r.err;
      EXPECT_EQ(leftovers(), std::vector<std::string>{}) << args.back();
    }
  }
  for (const char* folder :
       {".agents/skills/zolvane-github-lint", ".cursor/skills/zolvane-github-lint", "pulled"})
    EXPECT_TRUE(fs::exists(work / folder / "SKILL.md")) << folder;
  EXPECT_TRUE(fs::is_symlink(work / ".claude/skills/zolvane-github-lint"));
  EXPECT_TRUE(fs::exists(work / "pulled/.hardened-artifact.json"));
  EXPECT_FALSE(fs::exists(dir_ + "/no-such-folder"));
}

// A skill larger than any install accepts is refused before anything is
// uploaded, naming its size and the limit, rather than published for every
// install to refuse.
TEST_F(SkillsInstallE2E, PublishRefusesASkillNoInstallWouldAccept) {
  const std::string skill = dir_ + "/big/my-skill";
  fs::create_directories(dir_ + "/big");
  fs::copy(std::string(SKILLS_TESTDATA) + "/my-skill", skill, fs::copy_options::recursive);
  std::ofstream(skill + "/assets.bin").close();
  fs::resize_file(skill + "/assets.bin", 200u << 20);  // sparse: nothing is written
  registry_->ClearRequests();
  auto r = zolva({"skills", "registry", "publish", "--dir", skill, skills_ + "/acme/big:v1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.err, " bytes, more than the 20971520 bytes installing a skill accepts")) << r.err;
  EXPECT_TRUE(has(r.err, "add up to 2097")) << r.err;
  for (const fake::RecordedRequest& q : registry_->Requests())
    EXPECT_TRUE(q.method == "GET" || q.method == "HEAD") << q.method << " " << q.path;
}

// Publishing names every entry it leaves out, wherever it lies: a link to
// a file, to a folder inside and to one outside, a named pipe, a socket
// and (where one can be made) a device, in order; none of them is in what
// a pull gets back.
TEST_F(SkillsInstallE2E, PublishNamesEveryEntryItLeavesOut) {
  const std::string skill = dir_ + "/odd/my-skill";
  fs::create_directories(dir_ + "/odd");
  fs::copy(std::string(SKILLS_TESTDATA) + "/my-skill", skill, fs::copy_options::recursive);
  fs::create_directories(skill + "/deeper");
  fs::create_symlink("SKILL.md", skill + "/file-link");
  fs::create_directory_symlink("deeper", skill + "/folder-link");
  fs::create_directory_symlink(home_, skill + "/deeper/out-link");
  ASSERT_EQ(::mkfifo((skill + "/deeper/pipe").c_str(), 0600), 0);
  int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sockPath = skill + "/sock";
  ASSERT_LT(sockPath.size(), sizeof addr.sun_path);
  std::copy(sockPath.begin(), sockPath.end(), addr.sun_path);
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(sock);
  std::vector<std::string> skipped = {"deeper/out-link", "deeper/pipe", "file-link", "folder-link", "sock"};
  if (::mknod((skill + "/dev").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0) skipped.insert(skipped.begin() + 2, "dev");

  auto r = zolva({"skills", "registry", "publish", "--dir", skill, skills_ + "/acme/my-skill:v1"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string warned;
  for (const std::string& name : skipped)
    warned += "Warning: skipping " + name + " (symlink or irregular file will not be published)\n";
  EXPECT_EQ(r.err, warned);
  auto back = zolva({"skills", "pull", "acme/my-skill:v1", "./back"});
  ASSERT_EQ(back.status, 0) << back.err;
  EXPECT_TRUE(fs::exists(fs::path(work_) / "back/SKILL.md"));
  for (const std::string& name : skipped)
    EXPECT_FALSE(fs::exists(fs::symlink_status(fs::path(work_) / "back" / name))) << name;
}

// A cloned project whose .agents/skills links elsewhere: the install names
// the link and neither deletes nor writes anything at its far end; a
// home's existing agent folder keeps its mode.
TEST_F(SkillsInstallE2E, InstallNeverFollowsALinkThatLeavesTheProject) {
  publish(skills_ + "/zolvane/github/lint");
  WriteText(dir_ + "/outside/zolvane-github-lint/keep", "mine");
  fs::create_directories(fs::path(work_) / ".agents");
  fs::create_symlink(dir_ + "/outside", fs::path(work_) / ".agents/skills");
  auto r = zolva({"skills", "install", "zolvane/github/lint", "-a", "claude-code"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.err, "refusing to write .agents/skills: it is a link that leaves the project")) << r.err;
  EXPECT_EQ(readFile(dir_ + "/outside/zolvane-github-lint/keep"), "mine");
  EXPECT_FALSE(fs::exists(dir_ + "/outside/zolvane-github-lint/SKILL.md"));
  EXPECT_FALSE(fs::exists(fs::path(work_) / "skills-lock.json"));

  fs::create_directories(home_ + "/.claude/skills");
  ::chmod((home_ + "/.claude/skills").c_str(), 0700);
  auto global = zolva({"skills", "install", "zolvane/github/lint", "-a", "claude-code", "--global"});
  ASSERT_EQ(global.status, 0) << global.err;
  struct stat st;
  ASSERT_EQ(::stat((home_ + "/.claude/skills").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_TRUE(fs::is_symlink(home_ + "/.claude/skills/zolvane-github-lint"));
}

// Who could have made a link decides whether it is followed. A cloned
// project's skills-lock.json leading to the user's Docker credentials is
// refused before anything is installed, and the credentials keep their
// bytes. The user's own ~/.claude -> dotfiles/claude, and a project's
// .claude/skills -> ../.agents/skills that stays inside it, are followed:
// the skill is installed and the lock records it.
TEST_F(SkillsInstallE2E, ALinkIsFollowedOnlyAsFarAsWhoeverMadeItMayReach) {
  publish(skills_ + "/zolvane/github/lint");
  const std::string docker = home_ + "/.docker/config.json";
  const std::string credentials = readFile(docker);
  fs::create_symlink(docker, fs::path(work_) / "skills-lock.json");
  auto refused = zolva({"skills", "install", "zolvane/github/lint", "-a", "claude-code"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_TRUE(has(refused.err, "refusing to read skills-lock.json: it is a link that leaves the project")) << refused.err;
  EXPECT_EQ(readFile(docker), credentials);
  EXPECT_TRUE(fs::is_symlink(fs::path(work_) / "skills-lock.json"));
  EXPECT_FALSE(fs::exists(fs::path(work_) / ".agents")) << "nothing installed that the lock could not record";
  EXPECT_FALSE(fs::exists(fs::path(work_) / ".claude"));

  fs::create_directories(home_ + "/dotfiles/claude");
  fs::create_directory_symlink("dotfiles/claude", home_ + "/.claude");
  auto global = zolva({"skills", "install", "zolvane/github/lint", "-a", "claude-code", "--global"});
  ASSERT_EQ(global.status, 0) << global.err;
  EXPECT_TRUE(fs::is_symlink(home_ + "/.claude"));
  EXPECT_TRUE(fs::exists(home_ + "/dotfiles/claude/skills/zolvane-github-lint/SKILL.md"));
  auto globalLock = nlohmann::json::parse(readFile(home_ + "/.agents/.skill-lock.json"));
  EXPECT_EQ(globalLock["skills"]["zolvane-github-lint"]["source"], skills_ + "/zolvane/github/lint");

  const std::string project = dir_ + "/project";
  fs::create_directories(project + "/.agents/skills");
  fs::create_directories(project + "/.claude");
  fs::create_directory_symlink("../.agents/skills", project + "/.claude/skills");
  auto inside = zolva({"skills", "install", "zolvane/github/lint", "-a", "claude-code"}, project);
  ASSERT_EQ(inside.status, 0) << inside.err;
  EXPECT_TRUE(fs::is_symlink(project + "/.claude/skills"));
  EXPECT_TRUE(fs::exists(project + "/.agents/skills/zolvane-github-lint/SKILL.md"));
  auto lock = nlohmann::json::parse(readFile(project + "/skills-lock.json"));
  EXPECT_EQ(lock["skills"]["zolvane-github-lint"]["source"], skills_ + "/zolvane/github/lint");
}

TEST_F(SkillsInstallE2E, RefusalsBeforeAnythingIsWritten) {
  publish(skills_ + "/acme/lint:v2");
  publish(skills_ + "/acme/lint:v1");
  struct Case {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"install", "acme/lint:nope", "-a", "cursor"}, "no \"nope\" tag for acme/lint; published versions: v1, v2"},
      {{"install", "acme/lint", "-a", "all"}, "unknown agent ID: \"all\" (use --agent '*' to target all agents)"},
      {{"install", "acme/lint"}, "no agents detected; use --agent to specify agents explicitly"},
      {{"install", "acme/lint:v1", "-a", "cursor", "--allow-unverifiable-host"},
       "--allow-unverifiable-host requires --verify"},
      {{"pull", "acme/lint:v1", "--allow-unverifiable-host"}, "--allow-unverifiable-host requires --verify"},
      {{"pull", "acme/lint:v1", home_, "--force"}, "refusing to overwrite"},
      {{"pull", "acme/lint:v1", ".", "--force"}, "refusing to overwrite"},
      {{"pull", "acme/lint:v1", "/", "--force"}, "refusing to overwrite"},
      {{"pull", "acme/lint:v1", "..", "--force"}, "refusing to overwrite"},
      {{"verify", "acme/lint:v1", "-o", "yaml"}, "unsupported output format \"yaml\"; use table or json"},
  };
  for (const Case& c : cases) {
    registry_->ClearRequests();
    std::vector<std::string> args = {"skills"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = zolva(args);
    EXPECT_EQ(r.status, 1) << c.args[1];
    EXPECT_TRUE(has(r.err, c.error)) << c.args[1] << ": " << r.err;
    if (c.error.find("nope") == std::string::npos) {
      for (const auto& req : registry_->Requests()) EXPECT_EQ(req.path.find("/manifests/"), std::string::npos) << c.args[1];
    }
  }
  EXPECT_TRUE(fs::exists(home_ + "/.docker/config.json"));
  EXPECT_TRUE(fs::is_empty(work_));
}

TEST_F(SkillsInstallE2E, PullWritesTheRecordAndVerifyNeedsTheProductionRegistry) {
  std::string published = publish(skills_ + "/acme/x:v1");
  std::string digestRef = published.substr(0, published.size() - 1);
  std::string digest = digestRef.substr(digestRef.find('@') + 1);
  auto r = zolva({"skills", "pull", "acme/x:v1", "./out"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string out = fs::canonical(work_).string() + "/out";
  EXPECT_EQ(r.out, "Skill written to: " + out + "\n");
  EXPECT_EQ(readFile(out + "/.hardened-artifact.json"),
            R"({"reference":")" + digestRef + R"(","digest":")" + digest + "\"}\n");
  // A pull is the artifact as published: the script keeps its bits.
  struct stat st;
  ASSERT_EQ(::stat((out + "/scripts/run.sh").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  auto again = zolva({"skills", "pull", "acme/x:v1", "./out"});
  EXPECT_EQ(again.status, 1);
  EXPECT_TRUE(has(again.err, "is not empty; use skills pull with --force to overwrite")) << again.err;
  auto forced = zolva({"skills", "pull", "acme/x:v1", "./out", "--force", "-o", "json"});
  ASSERT_EQ(forced.status, 0) << forced.err;
  EXPECT_EQ(nlohmann::json::parse(forced.out)["location"], out);

  // This skills host is not the production one: skipped, exit 0.
  auto skipped = zolva({"skills", "verify", "acme/x:v1", "-o", "json"});
  EXPECT_EQ(skipped.status, 0) << skipped.err;
  auto doc = nlohmann::json::parse(skipped.out);
  EXPECT_EQ(doc["status"], "skipped");
  EXPECT_EQ(doc["digest"], digest);
  EXPECT_TRUE(has(skipped.err, "is not the production skills registry")) << skipped.err;
  auto pullSkipped = zolva({"skills", "pull", "--verify", "acme/x:v1", "./v"});
  EXPECT_EQ(pullSkipped.status, 1);
  EXPECT_TRUE(has(pullSkipped.err, "Pass --allow-unverifiable-host to accept the skill unverified.")) << pullSkipped.err;
  EXPECT_FALSE(fs::exists(fs::path(work_) / "v"));
  auto allowed = zolva({"skills", "pull", "--verify", "--allow-unverifiable-host", "acme/x:v1", "./v"});
  EXPECT_EQ(allowed.status, 0) << allowed.err;

  // Uploads are never signed by the platform.
  publish(uploads_ + "/acme/x:v1");
  auto up = zolva({"skills", "pull", "--verify", uploads_ + "/acme/x:v1", "./u"});
  EXPECT_EQ(up.status, 1);
  EXPECT_TRUE(has(up.err, "Signature verification failed for sha256:")) << up.err;
  EXPECT_TRUE(has(up.err, "uploads are not Zolvane-signed"));
  EXPECT_EQ(up.out, "");
  EXPECT_FALSE(fs::exists(fs::path(work_) / "u"));
  auto upJSON = zolva({"skills", "pull", "--verify", uploads_ + "/acme/x:v1", "./u", "-o", "json"});
  EXPECT_EQ(upJSON.status, 1);
  EXPECT_EQ(nlohmann::json::parse(upJSON.out)["status"], "failed");
}

// Every entry below `root` with its bytes, mode and inode: what a refused
// write must leave exactly as it was.
std::map<std::string, std::string> snapshot(const std::string& root) {
  std::map<std::string, std::string> out;
  auto add = [&](const fs::path& p) {
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0) return;
    std::string rel = fs::relative(p, root).string();
    out[rel] = std::to_string(st.st_mode) + " " + std::to_string(st.st_ino) + " " +
               (S_ISREG(st.st_mode) ? readFile(p) : std::string());
  };
  add(root);
  for (const auto& e : fs::recursive_directory_iterator(root)) add(e.path());
  return out;
}

// A cloned project holding sk -> ../victim: a pull to sk/pdf, with
// --force or without, is refused by name and the victim keeps every byte,
// mode and inode (no staging folder is made there, nothing removed). A
// link that stays inside the project is followed.
TEST_F(SkillsInstallE2E, PullNeverChangesWhatALinkOutOfTheProjectLeadsTo) {
  publish(skills_ + "/acme/pdf:v1");
  const std::string victim = dir_ + "/victim";
  WriteText(victim + "/pdf/keep", "mine");
  ::chmod(victim.c_str(), 0755);
  fs::create_directory_symlink("../victim", fs::path(work_) / "sk");
  const auto before = snapshot(victim);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"skills", "pull", "--force", "acme/pdf:v1", "sk/pdf"},
        std::vector<std::string>{"skills", "pull", "acme/pdf:v1", "sk/pdf"},
        std::vector<std::string>{"skills", "pull", "acme/pdf:v1", "sk/new/pdf"}}) {
    auto r = zolva(args);
    EXPECT_EQ(r.status, 1) << args.back();
    EXPECT_TRUE(has(r.err, "refusing to write " + args.back() + ": it is a link that leaves the project")) << r.err;
    EXPECT_EQ(snapshot(victim), before) << args.back();
  }

  fs::create_directories(fs::path(work_) / "inner");
  fs::create_directory_symlink("inner", fs::path(work_) / "in");
  registry_->ClearRequests();
  auto inside = zolva({"skills", "pull", "acme/pdf:v1", "in/pdf"});
  ASSERT_EQ(inside.status, 0) << inside.err;
  // The manifest was asked of the skills host, with the credential.
  bool manifest = false;
  for (const auto& req : registry_->Requests()) {
    EXPECT_EQ(req.host, skills_) << req.path;
    manifest = manifest || (req.path.rfind("/v2/acme/pdf/manifests/", 0) == 0 && !req.authorization.empty());
  }
  EXPECT_TRUE(manifest);
  EXPECT_TRUE(fs::exists(fs::path(work_) / "inner/pdf/.hardened-artifact.json"));
  EXPECT_TRUE(fs::is_symlink(fs::path(work_) / "in"));
}

// Pulls, installs and uninstalls while a folder on their way is exchanged
// for a link out of the project: each run ends inside the project or is
// refused by name, whatever moment it loses the race at, and the far end
// of the link keeps every byte, mode and inode.
TEST_F(SkillsInstallE2E, RunsRacingAFolderExchangedForALinkEndInsideOrAreRefusedByName) {
  publish(skills_ + "/acme/pdf:v1");
  const std::string victim = dir_ + "/victim";
  WriteText(victim + "/pdf/keep", "mine");
  WriteText(victim + "/skills/acme-pdf/keep", "mine");
  const auto before = snapshot(victim);
  auto expectInsideOrRefused = [](const ProgramResult& r, const std::string& what) {
    if (r.status == 0) return;
    EXPECT_TRUE(has(r.err, ": it is a link that leaves the project") ||
                has(r.err, "skill \"acme-pdf\" is not installed in project-local directories"))
        << what << ": " << r.err;
  };
  fs::create_directories(fs::path(work_) / "sk");
  fs::create_directory_symlink("../victim", fs::path(work_) / "swap");
  {
    FolderExchanger exchanger(work_ + "/sk", work_ + "/swap", std::chrono::microseconds(50));
    for (int run = 0; run < 25; ++run) expectInsideOrRefused(zolva({"skills", "pull", "--force", "acme/pdf:v1", "sk/pdf"}), "pull");
    EXPECT_GT(exchanger.exchanges(), 0);
  }
  fs::create_directories(fs::path(work_) / ".agents/skills");
  fs::create_directory_symlink("../victim", fs::path(work_) / ".swap");
  {
    FolderExchanger exchanger(work_ + "/.agents", work_ + "/.swap", std::chrono::microseconds(50));
    for (int run = 0; run < 25; ++run) {
      expectInsideOrRefused(zolva({"skills", "install", "acme/pdf:v1", "-a", "claude-code"}), "install");
      expectInsideOrRefused(zolva({"skills", "uninstall", "acme-pdf", "-y"}), "uninstall");
    }
    EXPECT_GT(exchanger.exchanges(), 0);
  }
  EXPECT_EQ(snapshot(victim), before);
}

// A project's skills-lock.json linked out of it is found before any skill
// file is removed: the skill stays installed and listed, the outside file
// keeps its bytes.
TEST_F(SkillsInstallE2E, UninstallChecksTheLockBeforeRemovingAnything) {
  publish(skills_ + "/zolvane/github/lint");
  ASSERT_EQ(zolva({"skills", "install", "zolvane/github/lint", "-a", "claude-code"}).status, 0);
  const fs::path lock = fs::path(work_) / "skills-lock.json";
  const std::string outside = dir_ + "/outside-lock.json";
  fs::rename(lock, outside);
  fs::create_symlink(outside, lock);
  const std::string locked = readFile(outside);
  auto r = zolva({"skills", "uninstall", "zolvane-github-lint", "-y"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.err, "refusing to write skills-lock.json: it is a link that leaves the project")) << r.err;
  EXPECT_TRUE(fs::exists(fs::path(work_) / ".agents/skills/zolvane-github-lint/SKILL.md"));
  EXPECT_TRUE(fs::is_symlink(fs::path(work_) / ".claude/skills/zolvane-github-lint"));
  EXPECT_EQ(readFile(outside), locked);
}

// Debian's registry, a peer that is not ours.
class DebianRegistry {
 public:
  explicit DebianRegistry(const std::string& dir) {
    if (::access("/usr/bin/docker-registry", X_OK) != 0) return;
    for (int attempt = 0; attempt < 5 && host_.empty(); ++attempt) {
      int port = FreeLoopbackPort();
      std::string addr = "127.0.0.1:" + std::to_string(port);
      std::string config = dir + "/registry.yml";
      WriteText(config, "version: 0.1\nlog:\n  level: warn\nstorage:\n  filesystem:\n    rootdirectory: " + dir +
                            "/storage\nhttp:\n  addr: " + addr + "\n");
      std::vector<char*> argv = {const_cast<char*>("/usr/bin/docker-registry"), const_cast<char*>("serve"),
                                 config.data(), nullptr};
      posix_spawn_file_actions_t fa;
      posix_spawn_file_actions_init(&fa);
      std::string log = dir + "/registry.log";
      posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      posix_spawn_file_actions_adddup2(&fa, 1, 2);
      if (posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
      posix_spawn_file_actions_destroy(&fa);
      if (pid_ <= 0) return;
      for (int i = 0; i < 150; ++i) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
          pid_ = -1;
          break;
        }
        if (accepts(port)) {
          host_ = addr;
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    }
  }
  ~DebianRegistry() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  const std::string& host() const { return host_; }

 private:
  static bool accepts(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
  }
  pid_t pid_ = -1;
  std::string host_;
};

TEST_F(SkillsInstallE2E, RegistryPublishAndInstallAgainstDebiansRegistry) {
  DebianRegistry reg(dir_);
  if (reg.host().empty()) GTEST_SKIP() << "docker-registry is not installed (scripts/deps.sh installs it)";
  std::string ref = reg.host() + "/o/s:v1";
  std::string published = publish(ref);
  EXPECT_EQ(published.rfind(reg.host() + "/o/s@sha256:", 0), 0u) << published;

  auto refused = zolva({"skills", "registry", "install", "-y", "-a", "cursor", ref});
  EXPECT_EQ(refused.status, 1);
  EXPECT_TRUE(has(refused.err, "cannot verify the signature of " + reg.host() + "/o/s: zolva verifies only skills on "))
      << refused.err;
  EXPECT_FALSE(has(refused.err, "Installing "));

  auto bad = zolva({"skills", "registry", "install", "-y", "--no-verify", "--name", "Team", "-a", "cursor", ref});
  EXPECT_EQ(bad.status, 1);
  EXPECT_TRUE(has(bad.err, "invalid --name \"Team\"")) << bad.err;

  auto r = zolva({"skills", "registry", "install", "-y", "--no-verify", "-a", "cursor", ref});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.err, "Installing " + ref + " to:\n")) << r.err;
  EXPECT_TRUE(fs::exists(fs::path(work_) / ".agents/skills/s/SKILL.md"));
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(fs::path(work_) / ".cursor/skills/s")));
  auto lock = nlohmann::json::parse(readFile(fs::path(work_) / "skills-lock.json"));
  EXPECT_EQ(lock["skills"]["s"]["source"], reg.host() + "/o/s");
  EXPECT_EQ(lock["skills"]["s"]["ref"], "v1");
}


// How often each request (method and path) reached the registry.
std::map<std::string, int> askedTimes(const fake::FakeRegistry& registry) {
  std::map<std::string, int> times;
  for (const auto& q : registry.Requests()) ++times[q.method + " " + q.path];
  return times;
}

// A registry that fails a request once with a 500 and once with a 429
// (Retry-After 1), on the skill's manifest and on its blobs, is asked again
// as many times, and no more: the install passes. One that answers 500 to
// everything is named within the same three attempts of its first request.
TEST_F(SkillsInstallE2E, RegistryInstallAsksAgainAfterA5xxOrA429) {
  const std::string ref = skills_ + "/o/s:v1";
  publish(ref);
  struct Case {
    std::string path;
    bool retryAfter;
  };
  for (const Case& c : {Case{"/manifests/", false}, Case{"/manifests/", true}, Case{"/blobs/", false},
                        Case{"/blobs/", true}}) {
    SCOPED_TRACE(c.path + (c.retryAfter ? " 500 then 429" : " 500"));
    fs::remove_all(work_);
    fs::create_directories(work_);
    registry_->ClearRequests();
    registry_->FailPath(c.path, 500);
    if (c.retryAfter) registry_->FailPath(c.path, 429, "1");
    const auto began = std::chrono::steady_clock::now();
    auto r = zolva({"skills", "registry", "install", "-y", "--no-verify", "-a", "cursor", ref});
    const auto took = std::chrono::steady_clock::now() - began;
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(fs::path(work_) / ".agents/skills/s/SKILL.md"));
    int failedTimes = 0;
    for (const auto& [request, times] : askedTimes(*registry_)) {
      EXPECT_LE(times, 3) << request;
      if (request.find(c.path) != std::string::npos) failedTimes = std::max(failedTimes, times);
    }
    EXPECT_EQ(failedTimes, c.retryAfter ? 3 : 2);
    std::printf("[ measured ] install past %s: %lld ms\n", (c.path + (c.retryAfter ? " 500+429" : " 500")).c_str(),
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
  }

  registry_->ClearRequests();
  for (int i = 0; i < 40; ++i) registry_->FailPath("/v2/", 500);
  const auto began = std::chrono::steady_clock::now();
  auto r = zolva({"skills", "registry", "install", "-y", "--no-verify", "-a", "cursor", ref});
  const auto took = std::chrono::steady_clock::now() - began;
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.err, "pinging registry " + skills_)) << r.err;
  EXPECT_EQ(askedTimes(*registry_), (std::map<std::string, int>{{"GET /v2/", 3}}));
  std::printf("[ measured ] install against a registry failing everything: %lld ms\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
}

// A publish behind a front that forgets each kept connection 0 to 30 ms
// after its answer (a balancer with a short idle limit, closing it unread
// when the client next writes) goes through every time: the POST that
// starts an upload never rides a kept connection, and each upload reached
// the registry once.
TEST_F(SkillsInstallE2E, PublishBehindAFrontThatClosesKeptConnectionsSucceeds) {
  int unread = 0;
  for (int run = 0; run < 10; ++run) {
    // Five runs as the balancer would, five that forget nearly at once, so
    // that most kept connections are dead by the next request.
    const auto forgetWithin = std::chrono::milliseconds(run < 5 ? 30 : 1);
    SCOPED_TRACE("run " + std::to_string(run));
    fake::FakeRegistryOptions o;
    o.keep_alive = true;
    fake::FakeRegistry registry(o);
    fake::FlakyFront::Options f;
    f.upstreamPort = registry.port();
    f.keptMin = std::chrono::milliseconds(0);
    f.keptMax = forgetWithin;
    f.seed = static_cast<unsigned>(run + 1);
    fake::FlakyFront front(f);
    const std::string ref = "127.0.0.1:" + std::to_string(front.port()) + "/o/s:v1";
    auto r = zolva({"skills", "registry", "publish", "--dir", dir_ + "/my-skill", ref});
    EXPECT_EQ(r.status, 0) << r.err;
    unread += front.unread();
    int posts = 0, puts = 0;
    for (const auto& q : registry.Requests()) {
      posts += q.method == "POST";
      puts += q.method == "PUT" && q.path.find("/blobs/uploads/") != std::string::npos;
    }
    EXPECT_EQ(posts, puts) << "every session the registry started was one upload";
    EXPECT_TRUE(registry.Manifest("o/s", "v1")) << r.err;
  }
  std::printf("[ measured ] requests that met a forgotten connection over 10 publishes: %d\n", unread);
}

// A front that reads the POST starting an upload and resets: the POST
// reached it at most once per attempt (three), and none reached the
// registry; one reset alone is passed by the next attempt's new session.
TEST_F(SkillsInstallE2E, APostTheFrontResetsIsSentOncePerAttempt) {
  for (const int resets : {0, 1}) {
    SCOPED_TRACE(resets == 0 ? "every POST reset" : "the first POST reset");
    fake::FakeRegistryOptions o;
    o.keep_alive = true;
    fake::FakeRegistry registry(o);
    fake::FlakyFront::Options f;
    f.upstreamPort = registry.port();
    f.faultyPaths = {"/blobs/uploads/"};
    f.faultTimes = resets;
    fake::FlakyFront front(f);
    const std::string ref = "127.0.0.1:" + std::to_string(front.port()) + "/o/s:v1";
    auto r = zolva({"skills", "registry", "publish", "--dir", dir_ + "/my-skill", ref});
    std::map<std::string, int> reached = askedTimes(registry);
    if (resets == 0) {
      EXPECT_EQ(r.status, 1);
      EXPECT_TRUE(has(r.err, "POST http://127.0.0.1:" + std::to_string(front.port()) + "/v2/o/s/blobs/uploads/"))
          << r.err;
      EXPECT_EQ(front.faulted(), 3) << "one POST per attempt";
      EXPECT_EQ(reached.count("POST /v2/o/s/blobs/uploads/"), 0u);
    } else {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_TRUE(registry.Manifest("o/s", "v1"));
      for (const auto& q : registry.Requests()) {
        if (q.method == "POST") {
          EXPECT_EQ(q.path, "/v2/o/s/blobs/uploads/");
        }
      }
    }
  }
}

}  // namespace
}  // namespace zolva::testing
