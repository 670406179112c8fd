#include "libraries/lockfile/resolved.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace zolva::jslockfile {
namespace {

namespace fs = std::filesystem;

struct FakeRunner : CommandRunner {
  std::string stdoutText;
  std::vector<std::string> gotArgs;
  Result<CommandOutput> Output(const Context&, const std::string&, const std::string& name,
                               const std::vector<std::string>& args) override {
    gotArgs = args;
    gotArgs.insert(gotArgs.begin(), name);
    return CommandOutput{stdoutText, ""};
  }
};

struct TempDir {
  fs::path path;
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "zolva-resolved-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  ~TempDir() { fs::remove_all(path); }
};

TEST(Resolved, BunBinaryIsConvertedAndResultsSorted) {
  TempDir t;
  const std::string lockb = (t.path / "bun.lockb").string();
  std::ofstream(lockb) << "\x01\x02binary";
  FakeRunner runner;
  runner.stdoutText =
      "# yarn lockfile v1\n\n\nzeta@^1:\n  version \"1.0.0\"\n  resolved \"https://registry.npmjs.org/zeta.tgz\"\n\n"
      "\"alias@npm:ms@2.0.0\":\n  version \"2.0.0\"\n\nms@2.0.0:\n  version \"2.0.0\"\n";
  auto pkgs = ReadAllResolvedPackagesWithRunner(Context::Background(), "bun", lockb, &runner);
  ASSERT_TRUE(pkgs.ok()) << pkgs.error().Message();
  EXPECT_EQ(runner.gotArgs, (std::vector<std::string>{"bun", "--no-config", lockb}));
  std::vector<std::string> names;
  for (const auto& p : *pkgs) names.push_back(p.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"alias", "ms", "zeta"}));

  EXPECT_EQ(ReadAllResolvedPackagesWithRunner(Context::Background(), "bun", lockb, nullptr).error().Message(),
            "read resolved packages: command runner is nil");
  auto asNpm = ReadAllResolvedPackagesWithRunner(Context::Background(), "npm", lockb, &runner);
  ASSERT_FALSE(asNpm.ok());
  EXPECT_EQ(asNpm.error().Message().rfind("detect " + lockb + ": ", 0), 0u) << asNpm.error().Message();
}

TEST(Resolved, ProjectLocalBunIsRefused) {
  TempDir t;
  fs::create_directories(t.path / ".git");
  const std::string bun = (t.path / "bun").string();
  std::ofstream(bun) << "#!/bin/sh\n";
  ::chmod(bun.c_str(), 0755);
  Status st = validateExternalCommandPath(t.path.string(), bun);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().Message(), "refuse to execute project-local package manager " + bun);
  EXPECT_EQ(validateExternalCommandPath(t.path.string(), "bun").error().Message(),
            "executable \"bun\" did not resolve to an absolute path");
  EXPECT_TRUE(validateExternalCommandPath(t.path.string(), "/bin/sh").ok());
}

struct Verifier : RegistryProvenanceVerifier {
  Result<bool> IsPublicRegistryPackage(const Context&, const Package& pkg) override {
    if (pkg.Name == "boom") return NewError("offline");
    return pkg.Name == "proven";
  }
};

TEST(Resolved, PartitionByRegistryAndProvenance) {
  std::vector<Package> pkgs(4);
  pkgs[0].Name = "pub";
  pkgs[0].Resolved = "https://registry.npmjs.org/pub/-/pub-1.0.0.tgz";
  pkgs[1].Name = "priv";
  pkgs[1].Resolved = "https://npm.example.com/priv.tgz";
  pkgs[2].Name = "proven";
  pkgs[3].Name = "unproven";
  Verifier v;
  auto got = PartitionPublicRegistryPackages(Context::Background(), pkgs, &v);
  ASSERT_TRUE(got.ok());
  ASSERT_EQ(got->Public.size(), 2u);
  EXPECT_EQ(got->Public[1].Name, "proven");
  ASSERT_EQ(got->Skipped.size(), 2u);
  EXPECT_EQ(got->Skipped[0].Reason, SkipReason::kNonPublicRegistry);
  EXPECT_EQ(got->Skipped[1].Reason, SkipReason::kProvenanceUnproven);
  auto noVerifier = PartitionPublicRegistryPackages(Context::Background(), pkgs, nullptr);
  EXPECT_EQ(noVerifier->Skipped.size(), 3u);
  pkgs[3].Name = "boom";
  pkgs[3].Version = "1.2.3";
  auto failed = PartitionPublicRegistryPackages(Context::Background(), pkgs, &v);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().Message(), "verify registry provenance for boom@1.2.3: offline");
}

}  // namespace
}  // namespace zolva::jslockfile
