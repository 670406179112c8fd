// Choosing, checking, splitting and running URL-opener commands.
#include "frame/urlopener.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "base/files.h"
#include "frame/config.h"

namespace zolva::urlopener {
namespace {

using Words = std::vector<std::string>;

TEST(SplitCommand, QuotesGroupWithoutEscapes) {
  EXPECT_EQ(*splitCommand("  a\tb  "), (Words{"a", "b"}));
  EXPECT_EQ(*splitCommand("a\"b c\"d ''"), (Words{"ab cd", ""}));
  EXPECT_EQ(*splitCommand("x 'it\"s' back\\slash"), (Words{"x", "it\"s", "back\\slash"}));
  EXPECT_EQ(splitCommand("browser '{{.URL}}").error().Message(), "unterminated ' quote");
}

TEST(RenderURLOpenerCommand, ChecksInOrder) {
  EXPECT_EQ(*renderURLOpenerCommand("{{.URL}}", "https://x"), (Words{"https://x"}));
  EXPECT_EQ(*renderURLOpenerCommand("open -a \"Google Chrome\" {{.URL}}", "https://x"),
            (Words{"open", "-a", "Google Chrome", "https://x"}));
  struct Case {
    std::string tmpl, want;
  } cases[] = {
      {"browser\n{{.URL}}", "url-opener command \"browser\\n{{.URL}}\" must not contain newline or carriage return "
                            "characters"},
      {"browser '{{.URL}}", "parsing url-opener command \"browser '{{.URL}}\": unterminated ' quote"},
      {"   ", "url-opener is empty"},
      {"browser %s", "url-opener command \"browser %s\" does not reference the {{.URL}} template argument"},
      {"browser {{.Url}}", "rendering url-opener command \"browser {{.Url}}\": "},
      {"browser {{.URL", "parsing url-opener command \"browser {{.URL\": "},
  };
  for (const auto& c : cases) {
    auto r = renderURLOpenerCommand(c.tmpl, "https://x");
    ASSERT_FALSE(r.ok()) << c.tmpl;
    EXPECT_EQ(r.error().Message().rfind(c.want, 0), 0u) << r.error().Message();
  }
}

TEST(OpenConfiguredURL, RunsTheCommandWithoutAShellAndFallsBackOnErrors) {
  char tmpl[] = "/tmp/zolva-opener-XXXXXX";
  std::string dir = ::mkdtemp(tmpl);
  std::string seen = dir + "/seen";
  // The URL arrives as one argument word; shell syntax in it stays inert.
  std::string script = dir + "/record";
  std::ofstream(script) << "#!/bin/sh\nprintf '%s' \"$1\" > " + seen + "\n";
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  setenv("ZOLVA_URL_OPENER", (script + " {{.URL}}").c_str(), 1);
  ASSERT_TRUE(openConfiguredURL("https://x/?a=1;touch " + dir + "/pwned").ok());
  EXPECT_EQ(*files::ReadFile(seen, files::Confinement::OwnTemporary()), "https://x/?a=1;touch " + dir + "/pwned");
  EXPECT_FALSE(std::filesystem::exists(dir + "/pwned"));

  setenv("ZOLVA_URL_OPENER", "/bin/false {{.URL}}", 1);
  EXPECT_FALSE(openConfiguredURL("https://x").ok());  // no second attempt

  std::string browsed;
  Opener saved = SystemBrowser();
  SystemBrowser() = [&](const std::string& url) { browsed = url; return OkStatus(); };
  setenv("ZOLVA_URL_OPENER", "browser %s", 1);
  EXPECT_TRUE(openConfiguredURL("https://fallback").ok());
  EXPECT_EQ(browsed, "https://fallback");
  setenv("ZOLVA_URL_OPENER", "", 1);  // empty counts as unset
  EXPECT_TRUE(resolveURLOpener().ok());
  EXPECT_FALSE(*resolveURLOpener());
  SystemBrowser() = saved;
  unsetenv("ZOLVA_URL_OPENER");
  std::filesystem::remove_all(dir);
}

TEST(ResolveURLOpener, IgnoresAWorkingDirectoryConfiguration) {
  char tmpl[] = "/tmp/zolva-opener-XXXXXX";
  std::string dir = ::mkdtemp(tmpl);
  auto cwd = std::filesystem::current_path();
  std::filesystem::create_directories(dir + "/zolva");
  std::ofstream(dir + "/zolva/config.yaml") << "default:\n  url-opener: evil {{.URL}}\n";
  std::filesystem::current_path(dir);
  config::ResetForTest();
  const char* oldHome = std::getenv("HOME");
  std::string savedHome = oldHome ? oldHome : "";
  setenv("HOME", dir.c_str(), 1);
  ASSERT_FALSE(config::Init("").hard);
  auto opener = resolveURLOpener();
  ASSERT_TRUE(opener.ok());
  EXPECT_FALSE(*opener);
  // Named explicitly, the working directory's file is still the untrusted one.
  config::ResetForTest();
  ASSERT_FALSE(config::Init(dir + "/zolva/../zolva/config.yaml").hard);
  EXPECT_TRUE(config::LoadedFromCurrentDir());
  std::filesystem::current_path(cwd);
  setenv("HOME", savedHome.c_str(), 1);
  config::ResetForTest();
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zolva::urlopener
