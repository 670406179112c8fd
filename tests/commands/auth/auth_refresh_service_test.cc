// The refresh service's unit and agent as their managers read them, and the
// systemd backend's install and removal against a recording runner.
#include "commands/auth/auth_refresh_service.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include <gtest/gtest.h>

#include "frame/interactive.h"
#include "frame/zolverr.h"

namespace zolva::commands::authfamily {
namespace {

namespace fs = std::filesystem;

// The tag keeps the tests of one process apart, and the removal first clears what an earlier
// process with the same id may have left, so a test starts with an empty directory.
fs::path tempDir(const std::string& tag) {
  fs::path dir = fs::temp_directory_path() / ("refresh-" + tag + "-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// The command goes through the shell with its output dropped, so a zero result means the tool ran
// and succeeded. Paths are not quoted here, which is why callers keep the files they pass outside
// the directory with a space in its name.
int runTool(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

TEST(RefreshService, SystemdAcceptsTheUnitForAnAwkwardProgramPath) {
  if (!fs::exists("/usr/bin/systemd-analyze")) GTEST_SKIP() << "systemd-analyze is not installed";
  fs::path dir = tempDir("unit");
  // The space, percent sign and dollar sign each test a different part of systemd's command line
  // syntax.
  std::string exe = (dir / "bin dir" / "zolva 100%$HOME").string();
  fs::create_directories(dir / "bin dir");
  // The program has to exist and be executable, because systemd-analyze also checks the command
  // that a unit starts.
  std::ofstream(exe) << "#!/bin/sh\n";
  ::chmod(exe.c_str(), 0755);
  // An empty list and a filled one lead to different command lines, --refresh-all and
  // --refresh-only, so both are verified.
  for (const auto& audiences : {std::vector<std::string>{}, std::vector<std::string>{"libraries.zolvane.dev", "a%b$c"}}) {
    std::string unit = systemdUnit(exe, audiences);
    std::ofstream(dir / kSystemdUnitName) << unit;
    EXPECT_EQ(runTool("systemd-analyze verify " + (dir / kSystemdUnitName).string()), 0) << unit;
  }
  // The space brings the quotes, and the percent sign is doubled because systemd reads a single
  // one as the start of a specifier. The dollar sign in the program path stays as it is.
  EXPECT_NE(systemdUnit(exe, {}).find("ExecStart=\"" + (dir / "bin dir").string() +
                                      "/zolva 100%%$HOME\" auth login --refresh-all\n"),
            std::string::npos);
  // A plain path is left unquoted, and the audiences become one flag each, in the order given.
  EXPECT_NE(systemdUnit("/z", {"a", "b"}).find("ExecStart=/z auth login --refresh-only --audience=a --audience=b\n"),
            std::string::npos);
  // systemd then restarts the service after a failure but leaves it stopped after a clean exit,
  // the same policy as the launchd agent below.
  EXPECT_NE(systemdUnit("/z", {}).find("Restart=on-failure\n"), std::string::npos);
  // The endpoints the service is given: quoted, systemd's specifiers escaped.
  const ServiceEnvironment env = {{"ZOLVA_CONFIG", (dir / "my config" / "config.yaml").string()},
                                  {"ZOLVANE_PLATFORM_API", "http://127.0.0.1:1/a%b$c\"d\\e"}};
  std::string unit = systemdUnit(exe, {}, env);
  std::ofstream(dir / kSystemdUnitName) << unit;
  EXPECT_EQ(runTool("systemd-analyze verify " + (dir / kSystemdUnitName).string()), 0) << unit;
  // Inside the quotes a percent sign is doubled, and a quote or backslash gets a backslash before
  // it, while the dollar sign stays single because Environment= does not expand it. The match runs
  // on into ExecStart= to pin the variables' order and place.
  EXPECT_NE(unit.find("Environment=\"ZOLVA_CONFIG=" + (dir / "my config").string() +
                      "/config.yaml\"\nEnvironment=\"ZOLVANE_PLATFORM_API=http://127.0.0.1:1/a%%b$c\\\"d\\\\e\"\n"
                      "ExecStart="),
            std::string::npos)
      << unit;
  fs::remove_all(dir);
}

TEST(RefreshService, TheLaunchdAgentIsAPropertyList) {
  // The ampersand and the less-than sign are special in XML, so the path, the audience and the
  // variable must come out as entities or the list would not parse.
  std::string agent = launchdAgent("/Applications/z&a/zolva", {"a<b"}, "/Users/me/Library/Logs",
                                   {{"ZOLVANE_PLATFORM_API", "http://127.0.0.1:1/?a&b"}});
  EXPECT_NE(agent.find("  <key>EnvironmentVariables</key>\n  <dict>\n    <key>ZOLVANE_PLATFORM_API</key>\n"
                       "    <string>http://127.0.0.1:1/?a&amp;b</string>\n  </dict>\n"),
            std::string::npos)
      << agent;
  EXPECT_NE(agent.find("    <string>/Applications/z&amp;a/zolva</string>\n    <string>auth</string>\n    "
                       "<string>login</string>\n    <string>--refresh-only</string>\n    "
                       "<string>--audience=a&lt;b</string>\n"),
            std::string::npos)
      << agent;
  // With this key false, launchd starts the agent again after a failing exit and not after a
  // successful one.
  EXPECT_NE(agent.find("<key>SuccessfulExit</key>\n    <false/>"), std::string::npos);
  // The text checks above hold on any system; the parse by a real XML reader is an extra where the
  // tool is installed. The --nonet flag keeps it from going to the network for a document type.
  if (!fs::exists("/usr/bin/xmllint")) return;
  fs::path dir = tempDir("agent");
  std::ofstream(dir / "agent.plist") << agent;
  EXPECT_EQ(runTool("xmllint --noout --nonet " + (dir / "agent.plist").string()), 0);
  fs::remove_all(dir);
}

TEST(RefreshService, OtherSystemsGetTheConfigurationError) {
  Impl impl(std::cin, std::cout, std::cerr);
  Interactive in(impl);
  // The backend follows the name passed in, not the system the test runs on, so both supported
  // names can be checked anywhere.
  EXPECT_TRUE(newServiceBackend(in, "linux").ok());
  EXPECT_TRUE(newServiceBackend(in, "darwin").ok());
  auto windows = newServiceBackend(in, "windows");
  ASSERT_FALSE(windows.ok());
  // The error has two texts: the coded error inside holds the sentence about supported systems,
  // while the full message also mentions the platform by name.
  const auto* coded = windows.error().As<zolverr::ZolvaError>();
  ASSERT_NE(coded, nullptr);
  EXPECT_EQ(coded->Code(), zolverr::kCodeConfig);
  EXPECT_EQ(coded->message(), "configure-refresh-service is only supported on Linux (systemd) and macOS (launchd), not windows");
  EXPECT_NE(windows.error().Message().find("unsupported platform \"windows\""), std::string::npos);
}

TEST(RefreshService, AudiencesThatCannotBePassedOnAreRefused) {
  // No value means that nothing was refused, which includes an empty list.
  EXPECT_EQ(invalidRefreshAudience({}), std::nullopt);
  EXPECT_EQ(invalidRefreshAudience({"libraries.zolvane.dev", "apk.zolvane.dev"}), std::nullopt);
  // The first offender is the one returned: for {"ok", "a b", "x y"} the answer is "a b", although
  // "x y" would fail too.
  for (std::string bad : {"a,b", "a b", "a\tb", "a\nb", "a\"b", "a'b"})
    EXPECT_EQ(invalidRefreshAudience({"ok", bad, "x y"}), bad);
}

TEST(RefreshService, VariablesAManagersFileCannotHoldAreRefusedByName) {
  // Spaces, quotes and percent signs are fine in a value, unlike in an audience, since the unit
  // writer can escape them.
  EXPECT_EQ(invalidServiceEnvironment({{"ZOLVANE_PLATFORM_API", "https://api.example.test/a b%$\"'"}}), std::nullopt);
  // A line break would end the Environment line and let the rest be read as a directive of its
  // own, as the first value shows. The NUL case gives its length because a plain literal would
  // stop at the NUL.
  const std::vector<std::string> values = {"a\nExecStartPre=/bin/sh", "a\rb", "a\tb", std::string("a\0b", 3), "a\x7f"};
  // The answer is the variable's name rather than its value, and the good entry before it is
  // passed over.
  for (const std::string& bad : values)
    EXPECT_EQ(invalidServiceEnvironment({{"ZOLVA_CONFIG", "/ok"}, {"ZOLVANE_PLATFORM_ISSUER", bad}}),
              "ZOLVANE_PLATFORM_ISSUER");
  // An empty name, an equals sign, a lower-case letter and a space each make a name unusable.
  for (std::string name : {"", "A=B", "a", "A B"}) EXPECT_EQ(invalidServiceEnvironment({{name, "x"}}), name);
}

TEST(RefreshService, InstallRewritesOneUnitAndUninstallRemovesIt) {
  fs::path dir = tempDir("install");
  ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
  std::vector<std::string> calls;
  // The runner records each command as one line and reports success, so no real systemctl is
  // touched. It holds a reference to the local list, so the old runner must be put back before the
  // test returns.
  ServiceRunner old = SetServiceRunner([&](const std::vector<std::string>& argv) {
    std::string line;
    for (const std::string& a : argv) line += (line.empty() ? "" : " ") + a;
    calls.push_back(line);
    return Status();
  });
  std::istringstream input;
  std::ostringstream out, err;
  Impl impl(input, out, err);
  Interactive in(impl);
  auto backend = newServiceBackend(in, "linux");
  ASSERT_TRUE(backend.ok());
  ASSERT_TRUE((*backend)->Install({}).ok());
  // The second install carries a different audience, so the checks below can tell a rewritten unit
  // from one left over.
  ASSERT_TRUE((*backend)->Install({"a"}).ok());
  fs::path units = dir / "config" / "systemd" / "user";
  EXPECT_EQ(std::distance(fs::directory_iterator(units), fs::directory_iterator()), 1);
  std::ifstream unit(units / kSystemdUnitName);
  std::string text((std::istreambuf_iterator<char>(unit)), {});
  EXPECT_NE(text.find(" auth login --refresh-only --audience=a\n"), std::string::npos) << text;
  // The reload comes before the restart, because systemd would otherwise start the service from
  // the unit it had already loaded.
  EXPECT_EQ(calls[0], "systemctl --user daemon-reload");
  EXPECT_EQ(calls[2], std::string("systemctl --user restart ") + kSystemdUnitName);
  // Clearing the record lets the comparison below cover the removal's commands alone.
  calls.clear();
  (*backend)->SetAssumeYes(true);
  ASSERT_TRUE((*backend)->Uninstall().ok());
  EXPECT_FALSE(fs::exists(units / kSystemdUnitName));
  // The service is stopped and disabled while systemd still knows the unit; the reload afterwards
  // makes it forget the deleted file.
  EXPECT_EQ(calls, (std::vector<std::string>{std::string("systemctl --user disable --now ") + kSystemdUnitName,
                                             "systemctl --user daemon-reload"}));
  SetServiceRunner(old);
  ::unsetenv("XDG_CONFIG_HOME");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace zolva::commands::authfamily
