// Placing skills for the coding agents and the lock files: links and
// their relative targets, the copy fallback, removal, the
// lock files' version rules, kept members and atomic rewrite, and the
// folder hash's collation order.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/json.h"
#include "base/sha256.h"
#include "skills/agents.h"
#include "skills/lock.h"
#include "support/run_program.h"

namespace zolva::skills {
namespace {

namespace fs = std::filesystem;

// Permissions are set explicitly after the write, so the process umask does not affect them. The
// temporary stream is closed by then. A bare name such as skills-lock.json has no parent path,
// hence the guard around creating folders.
void writeFile(const fs::path& p, std::string_view data, fs::perms perms = fs::perms(0644)) {
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << data;
  fs::permissions(p, perms);
}

// Dereferences the result unchecked, so use it on a file the test has reason to expect; test for
// absence with fs::exists.
std::string readFile(const fs::path& p) { return *files::ReadFile(p.string(), files::Confinement::OwnTemporary()); }

// An id that is not in the table throws, which stops the test at once instead of letting it run
// with the wrong agent.
const Agent& agent(const std::string& id) {
  for (const Agent& a : AgentTable()) {
    if (a.ID == id) return a;
  }
  throw std::runtime_error(id);
}

// Gives each test a private tree with home, project and src folders. HOME points at the first,
// which steers global installs, and the working directory is the second, which is why project
// paths in the tests are relative. Both are process-wide, so these tests must not run in parallel
// threads of one process.
class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing::MakeTempDir("zolva-skill-install");
    // The old folder and HOME are read before they are changed below, since TearDown puts them
    // back.
    old_ = fs::current_path();
    oldHome_ = std::getenv("HOME") ? std::getenv("HOME") : "";
    fs::create_directories(dir_ + "/home");
    fs::create_directories(dir_ + "/project");
    ::setenv("HOME", (dir_ + "/home").c_str(), 1);
    ::unsetenv("XDG_STATE_HOME");
    fs::current_path(dir_ + "/project");
    src_ = dir_ + "/src";
    // The folder hash test spells out these two files' names and contents, so a change here has to
    // be made there too.
    writeFile(fs::path(src_) / "SKILL.md", "abc");
    writeFile(fs::path(src_) / "scripts/run.sh", "#!/bin/sh\n", fs::perms(0755));
  }
  void TearDown() override {
    // Leave the temporary tree before deleting it; otherwise the process would be left in a
    // working directory that no longer exists.
    fs::current_path(old_);
    ::setenv("HOME", oldHome_.c_str(), 1);
    fs::remove_all(dir_);
  }
  std::string dir_, src_, oldHome_;
  fs::path old_;
};

TEST_F(InstallTest, SymlinkInstallLinksToTheCanonicalCopy) {
  // Three agents give two results: codex is served by the canonical folder itself and reported as
  // such, and amp adds no entry of its own.
  auto got = Install(src_, "lint", {agent("claude-code"), agent("codex"), agent("amp")}, Scope::kProject, false);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_FALSE(got->fellBack);
  ASSERT_EQ(got->results.size(), 2u);
  EXPECT_EQ(got->results[0].Mode, kModeSymlink);
  EXPECT_EQ(got->results[0].Location, ".claude/skills/lint");
  // The target is relative to the folder holding the link: two steps up from .claude/skills is the
  // project, and .agents/skills/lint follows from there. The project can thus be moved without
  // breaking the link.
  EXPECT_EQ(got->results[0].Target, "../../.agents/skills/lint");
  EXPECT_EQ(fs::read_symlink(".claude/skills/lint"), "../../.agents/skills/lint");
  EXPECT_EQ(got->results[1].AgentID, "codex");
  EXPECT_EQ(got->results[1].Mode, kModeCanonical);
  EXPECT_FALSE(got->results[0].Updated);

  auto again = Install(src_, "lint", {agent("claude-code")}, Scope::kProject, false);
  ASSERT_TRUE(again.ok());
  // Updated reports that something was already installed at the place, so it is false the first
  // time and true now.
  EXPECT_TRUE(again->results[0].Updated);

  // Removing the links and the canonical copy.
  EXPECT_TRUE(IsInstalled("lint", {agent("claude-code")}, Scope::kProject));
  EXPECT_TRUE(Uninstall("lint", {agent("claude-code"), agent("codex")}, Scope::kProject)->removed);
  // symlink_status looks at the link itself. A plain exists would follow it and report a dangling
  // link as gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(".claude/skills/lint")));
  EXPECT_FALSE(fs::exists(".agents/skills/lint"));
  // Removing what is not there is a success with removed set to false, not an error.
  EXPECT_FALSE(Uninstall("lint", AgentTable(), Scope::kProject)->removed);
}

// Names in `folder` that an install's staging would leave behind.
std::vector<std::string> staged(const fs::path& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  // With the error code overload a folder that cannot be opened gives an empty range, so the
  // result is an empty list and not an exception.
  for (const auto& e : fs::directory_iterator(folder, ec))
    if (e.path().filename().string().find(".zolva-") != std::string::npos) out.push_back(e.path().string());
  return out;
}

// What an install fills is staged beside the first place it goes (the
// canonical folder, or the first agent's copy) and moved there, the rest
// copied from it; what ends up installed is whole, an earlier install's
// stray file gone, and no staged folder is left. Where the links cannot
// be made after the move (an agent's folder that is the canonical one,
// through a link inside the project), the copies still come out whole. A
// fill that fails leaves the earlier install as it was.
TEST_F(InstallTest, AStagedFolderMovesIntoPlaceAndEveryCopyIsWhole) {
  struct Case {
    std::vector<Agent> agents;
    bool copy;
    std::vector<std::string> folders;  // each a whole copy afterwards, the first the one filled
    bool aliased = false;              // .claude/skills -> ../.agents/skills
  } cases[] = {
      {{agent("claude-code"), agent("codex")}, false, {".agents/skills/lint"}},
      {{agent("claude-code"), agent("cursor"), agent("codex")},
       true,
       {".claude/skills/lint", ".cursor/skills/lint", ".agents/skills/lint"}},
      {{agent("cursor")}, true, {".cursor/skills/lint"}},
      {{agent("claude-code")}, false, {".agents/skills/lint", ".claude/skills/lint"}, true},
  };
  for (const Case& c : cases) {
    const std::string label = c.folders.front() + (c.copy ? " (copy)" : "") + (c.aliased ? " (aliased)" : "");
    fs::remove_all(dir_ + "/project");
    fs::create_directories(dir_ + "/project");
    // Deleting the project removed the current working directory, and the new folder of the same
    // name is a different one, so it has to be entered again.
    fs::current_path(dir_ + "/project");
    // The stale file stands for an earlier install. It must survive the failed attempt and be gone
    // after the successful one.
    for (const std::string& folder : c.folders) writeFile(fs::path(folder) / "stale", "from before");
    if (c.aliased) {
      // The loop above has just made .claude/skills a real folder in the aliased case. It is
      // cleared so that a link can take its place, after which both listed folders are the same
      // one.
      fs::remove_all(".claude");
      fs::create_directories(".claude");
      fs::create_directory_symlink("../.agents/skills", ".claude/skills");
    }
    ino_t filled = 0;
    // Writes the two files and notes the inode of SKILL.md, which later tells a moved file from a
    // copied one.
    auto fill = [&](files::Tree& into) -> Status {
      for (const auto& [rel, text] : {std::pair<std::string, std::string>{"SKILL.md", "abc"}, {"scripts/run.sh", "#!/bin/sh\n"}}) {
        Result<files::UniqueFd> fd = into.Create(rel, O_WRONLY | O_TRUNC, 0644);
        if (!fd.ok()) return fd.error();
        ZOLVA_RETURN_IF_ERROR(files::WriteAll(fd->get(), text, rel));
        struct stat st;
        if (rel == "SKILL.md" && ::fstat(fd->get(), &st) == 0) filled = st.st_ino;
      }
      return OkStatus();
    };
    // Fails after both files have been written, so a fill that wrote straight into the install
    // place would be caught by the checks below.
    Result<Installed> failed = InstallStaged([&](files::Tree& into) -> Status {
      ZOLVA_RETURN_IF_ERROR(fill(into));
      return NewError("interrupted");
    }, "lint", c.agents, Scope::kProject, c.copy);
    ASSERT_FALSE(failed.ok()) << label;
    EXPECT_EQ(readFile(fs::path(c.folders.front()) / "stale"), "from before") << label;
    EXPECT_FALSE(fs::exists(fs::path(c.folders.front()) / "SKILL.md")) << label;

    Result<Installed> got = InstallStaged(fill, "lint", c.agents, Scope::kProject, c.copy);
    ASSERT_TRUE(got.ok()) << label << ": " << got.error().Message();
    // The aliased case asks for links but cannot have them, so it alone reports a fallback.
    EXPECT_EQ(got->fellBack, c.aliased) << label;
    struct stat st;
    ASSERT_EQ(::stat((fs::path(c.folders.front()) / "SKILL.md").c_str(), &st), 0) << label;
    if (!c.aliased) {
      // A rename keeps the inode and a copy gets a new one. The value compared is from the second
      // fill, which overwrote that of the failed attempt.
      EXPECT_EQ(st.st_ino, filled) << label << ": moved, not copied";
    }
    for (const std::string& folder : c.folders) {
      EXPECT_EQ(readFile(fs::path(folder) / "SKILL.md"), "abc") << label << ": " << folder;
      EXPECT_EQ(readFile(fs::path(folder) / "scripts/run.sh"), "#!/bin/sh\n") << label << ": " << folder;
      EXPECT_FALSE(fs::exists(fs::path(folder) / "stale")) << label << ": " << folder;
      // Staging happens beside the install place, so the parent folder is where leftovers would
      // show.
      EXPECT_EQ(staged(fs::path(folder).parent_path()), std::vector<std::string>{}) << label;
    }
    if (!c.copy && !c.aliased) {
      EXPECT_EQ(fs::read_symlink(".claude/skills/lint"), "../../.agents/skills/lint") << label;
    }
  }
}

// A cloned project can hold a link among the agents' folders that leads
// out of it: the install refuses it by name, falls back to nothing, and
// neither deletes nor writes anything at the link's far end.
TEST_F(InstallTest, ALinkLeavingTheProjectIsRefusedByNameAndTheFarEndIsUntouched) {
  struct Case {
    std::string link;  // made a link to the outside folder
    std::vector<Agent> agents;
    bool copy;
    std::string named;
  } cases[] = {
      {".agents", {agent("claude-code")}, false, ".agents"},
      {".agents/skills", {agent("codex")}, false, ".agents/skills"},
      {".agents/skills", {agent("codex")}, true, ".agents/skills"},
      {".claude", {agent("claude-code")}, false, ".claude"},
      {".cursor/skills", {agent("cursor")}, true, ".cursor/skills"},
  };
  for (const Case& c : cases) {
    std::string label = c.link + (c.copy ? " (copy)" : "");
    fs::remove_all(dir_ + "/project");
    fs::remove_all(dir_ + "/outside");
    fs::create_directories(dir_ + "/project");
    fs::current_path(dir_ + "/project");
    // Two files are planted because the link can stand at either depth: through .agents the skill
    // would land in outside/skills/lint, through .agents/skills in outside/lint.
    writeFile(dir_ + "/outside/lint/keep", "mine");
    writeFile(dir_ + "/outside/skills/lint/keep", "mine");
    // A link such as .agents sits directly in the project and has no parent folder to make.
    if (fs::path(c.link).has_parent_path()) fs::create_directories(fs::path(c.link).parent_path());
    fs::create_symlink(dir_ + "/outside", c.link);

    Result<Installed> got = Install(src_, "lint", c.agents, Scope::kProject, c.copy);
    ASSERT_FALSE(got.ok()) << label;
    // The message names the link that leaves the project, not the skill's full path beneath it.
    EXPECT_NE(got.error().Message().find("refusing to write " + c.named + ": it is a link that leaves the project"),
              std::string::npos)
        << label << ": " << got.error().Message();
    EXPECT_EQ(readFile(dir_ + "/outside/lint/keep"), "mine") << label;
    EXPECT_EQ(readFile(dir_ + "/outside/skills/lint/keep"), "mine") << label;
    EXPECT_FALSE(fs::exists(dir_ + "/outside/lint/SKILL.md")) << label;
    EXPECT_FALSE(fs::exists(dir_ + "/outside/skills/lint/SKILL.md")) << label;
    EXPECT_TRUE(fs::is_symlink(c.link)) << label;
  }
  // Removing goes no further through a link than installing.
  fs::remove_all(dir_ + "/project");
  fs::create_directories(dir_ + "/project");
  fs::current_path(dir_ + "/project");
  fs::create_symlink(dir_ + "/outside", ".agents");
  // The outside folder is still there from the loop's last round. Uninstall must return an error
  // here, unlike the plain "nothing removed" for a skill that is absent.
  EXPECT_FALSE(Uninstall("lint", {agent("codex")}, Scope::kProject).ok());
  EXPECT_EQ(readFile(dir_ + "/outside/skills/lint/keep"), "mine");
}

TEST_F(InstallTest, ExistingFoldersKeepTheirModeAndNewOnesAre0755) {
  // New folders get 0777 less the umask, so 022 is what makes 0755 the expected mode. The old
  // value is restored before the first ASSERT, which could otherwise return with the umask still
  // changed.
  mode_t old = ::umask(022);
  fs::create_directories(dir_ + "/home/.claude/skills");
  ::chmod((dir_ + "/home/.claude/skills").c_str(), 0700);
  auto got = Install(src_, "lint", {agent("claude-code")}, Scope::kGlobal, false);
  ::umask(old);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  // Global locations are reported as absolute paths, project ones relative to the project.
  EXPECT_EQ(got->results[0].Location, dir_ + "/home/.claude/skills/lint");
  auto mode = [](const std::string& p) {
    struct stat st;
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    // The mask drops the file type bits and keeps the permission and special bits.
    return st.st_mode & 07777;
  };
  EXPECT_EQ(mode(dir_ + "/home/.claude/skills"), 0700u);
  EXPECT_EQ(mode(dir_ + "/home/.agents"), 0755u);
  EXPECT_EQ(mode(dir_ + "/home/.agents/skills"), 0755u);
  EXPECT_EQ(mode(dir_ + "/home/.agents/skills/lint/scripts"), 0755u);
}

TEST_F(InstallTest, ARealFolderAtALinkPlaceFallsBackToCopies) {
  writeFile(".cursor/skills/lint/old.txt", "x");
  // Links are asked for, but a real folder occupies the place. Its content is replaced by a copy,
  // and the result says so through fellBack and the mode.
  auto got = Install(src_, "lint", {agent("cursor")}, Scope::kProject, false);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_TRUE(got->fellBack);
  EXPECT_EQ(got->results[0].Mode, kModeCopy);
  EXPECT_TRUE(got->results[0].Updated);
  EXPECT_FALSE(fs::exists(".cursor/skills/lint/old.txt"));  // an exact replacement
  EXPECT_EQ(readFile(".cursor/skills/lint/SKILL.md"), "abc");
}

TEST_F(InstallTest, DetectionAndHomeExpansion) {
  fs::create_directories(dir_ + "/home/.config/opencode");
  fs::create_directories(dir_ + "/home/.opencode");
  fs::create_directories(dir_ + "/home/.codex");
  auto found = DetectAgents();
  // Three folders make two agents, because opencode is listed once even though two folders carry
  // its name.
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].ID, "opencode");
  EXPECT_EQ(found[1].ID, "codex");
  // The tilde is expanded when it stands alone or before a slash. "~x/y" is left as it is, and so
  // is a path for which no home is known.
  EXPECT_EQ(expandHome("~", "/h"), "/h");
  EXPECT_EQ(expandHome("~x/y", "/h"), "~x/y");
  EXPECT_EQ(expandHome("~/a", ""), "~/a");
  EXPECT_EQ(agent("opencode").SkillsDir(Scope::kGlobal), dir_ + "/home/.config/opencode/skills");
}

TEST_F(InstallTest, FolderHashSortsByRootCollationAndSkipsLinksAndVcs) {
  fs::path only = fs::path(dir_) / "only";
  writeFile(only / "SKILL.md", "abc");
  // The hash covers the relative path followed directly by the content, with no separator between
  // them.
  EXPECT_EQ(*FolderHash(only.string()), Sha256Hex("SKILL.mdabc"));
  // scripts/run.sh sorts first although a byte order puts "S" before "s".
  EXPECT_EQ(*FolderHash(src_), Sha256Hex("scripts/run.sh#!/bin/sh\nSKILL.mdabc"));
  std::string before = *FolderHash(src_);
  writeFile(fs::path(src_) / ".git/HEAD", "ref");
  writeFile(fs::path(src_) / "deep/node_modules/x.js", "x");
  fs::create_directories(fs::path(src_) / "empty");
  fs::create_symlink("SKILL.md", fs::path(src_) / "link.md");
  // None of the four additions counts: a .git folder, a nested node_modules, an empty folder and a
  // link.
  EXPECT_EQ(*FolderHash(src_), before);
  fs::create_directories(fs::path(dir_) / "none");
  EXPECT_EQ(*FolderHash(dir_ + "/none"), Sha256Hex(""));
}

TEST_F(InstallTest, LockFilesKeepOtherMembersAndFollowTheVersionRules) {
  writeFile("skills-lock.json", R"({"meta":{"z":1,"a":"<b>"},"version":5,"skills":{"old":{"source":"r/x"}}})");
  auto path = RecordInstall(Scope::kProject, "lint", "reg/acme/lint", "oci", "reg/acme/lint@sha256:ab", "v1", "h");
  ASSERT_TRUE(path.ok()) << path.error().Message();
  EXPECT_EQ(*path, "skills-lock.json");
  EXPECT_EQ(readFile("skills-lock.json"),
            "{\n  \"version\": 5,\n  \"skills\": {\n    \"lint\": {\n      \"source\": \"reg/acme/lint\",\n"
            "      \"sourceUrl\": \"reg/acme/lint@sha256:ab\",\n      \"ref\": \"v1\",\n      \"sourceType\": \"oci\",\n"
            "      \"computedHash\": \"h\"\n    },\n    \"old\": {\n      \"source\": \"r/x\"\n    }\n  },\n"
            "  \"meta\": {\n    \"z\": 1,\n    \"a\": \"\\u003cb\\u003e\"\n  }\n}\n");
  EXPECT_EQ(*LockedSource(Scope::kProject, "lint"), "reg/acme/lint");
  // An unknown skill is a success with an empty source, not an error.
  EXPECT_EQ(*LockedSource(Scope::kProject, "none"), "");
  std::string bytes = readFile("skills-lock.json");
  ASSERT_TRUE(RemoveFromLock(Scope::kProject, "none").ok());
  // Removing a skill that is not recorded leaves the file as it is, byte for byte.
  EXPECT_EQ(readFile("skills-lock.json"), bytes);
  struct stat st;
  ASSERT_EQ(::stat("skills-lock.json", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  // A global file of an older version is replaced whole.
  std::string global = dir_ + "/home/.agents/.skill-lock.json";
  // Unlike the project file with its higher version, this one is below the current 3, so its
  // skills are dropped instead of carried over.
  writeFile(global, R"({"version":2,"skills":{"gone":{}}})");
  ASSERT_TRUE(RecordInstall(Scope::kGlobal, "lint", "s", "oci", "", "", "h").ok());
  auto doc = nlohmann::json::parse(readFile(global));
  EXPECT_EQ(doc["version"], 3);
  EXPECT_FALSE(doc["skills"].contains("gone"));
  EXPECT_EQ(doc["skills"]["lint"]["sourceUrl"], "");
  std::string installedAt = doc["skills"]["lint"]["installedAt"];
  EXPECT_EQ(installedAt.size(), 24u);
  ::usleep(5000);
  // The 5 ms pause above gives the clock time to move. Recording again keeps installedAt and
  // changes updatedAt.
  ASSERT_TRUE(RecordInstall(Scope::kGlobal, "lint", "s", "oci", "", "", "h").ok());
  auto again = nlohmann::json::parse(readFile(global));
  EXPECT_EQ(again["skills"]["lint"]["installedAt"], installedAt);
  EXPECT_NE(again["skills"]["lint"]["updatedAt"], installedAt);

  // A source that is not UTF-8 is refused by name rather than recorded
  // changed, and the file stays.
  const std::string before = readFile("skills-lock.json");
  // A lone 0xE9 is "é" in Latin-1 but an unfinished sequence in UTF-8.
  auto latin1 = RecordInstall(Scope::kProject, "lint", "/src/caf\xE9", "local", "", "", "h");
  ASSERT_FALSE(latin1.ok());
  EXPECT_EQ(latin1.error().Message(), "writing skills-lock.json: \"lint.source\" is not UTF-8 text, which JSON holds");
  EXPECT_EQ(readFile("skills-lock.json"), before);

  // Not JSON: every operation stops and the file stays.
  writeFile("skills-lock.json", "{broken");
  auto broken = RecordInstall(Scope::kProject, "lint", "s", "oci", "", "", "h");
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().Message().rfind("parsing skills-lock.json: ", 0), 0u) << broken.error().Message();
  EXPECT_EQ(readFile("skills-lock.json"), "{broken");
  // The rewrite goes through a file beside it: no temporary is left behind.
  fs::remove("skills-lock.json");
  // With no lock file present, recording creates one.
  ASSERT_TRUE(RecordInstall(Scope::kProject, "lint", "s", "oci", "", "", "h").ok());
  int entries = 0;
  // Adds one for each name that starts with skills-lock, so a leftover temporary with that prefix
  // would raise the count to two.
  for (auto& e : fs::directory_iterator(".")) entries += e.path().filename().string().find("skills-lock") == 0;
  EXPECT_EQ(entries, 1);
}

}  // namespace
}  // namespace zolva::skills
