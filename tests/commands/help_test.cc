// The styled help of a small tree: grouped flags, the Markdown long text,
// styles only when asked, and the capabilities behind a command path.
#include "commands/help/help.h"

#include <gtest/gtest.h>

#include "ui/style.h"

namespace zolva::help {
namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The commands hold pointers to the flag variables, so a Tree has to stay in place and outlive the
// help made from it. `root` owns the commands; `build` and `create` are plain pointers into its
// tree.
struct Tree {
  std::unique_ptr<cli::Command> root = std::make_unique<cli::Command>("zolva", "Zolvane Control");
  cli::Command* build = nullptr;
  cli::Command* create = nullptr;
  std::string tag, platform;
  bool quiet = false;

  Tree() {
    root->PersistentFlags().BoolVar(&quiet, "quiet", "q", false, "Say less.");
    auto b = std::make_unique<cli::Command>("build [flags]", "Build an image.");
    b->long_help = "Builds **one** image from a `Dockerfile`.\n\n## Notes\n\n- fast\n- small\n";
    b->run = [](cli::Command&, const cli::Args&) { return OkStatus(); };
    b->LocalFlags().StringVar(&tag, "tag", "t", "", "The image tag.");
    // `--tag` carries no annotation and stays under Flags; the group name docker-build moves
    // `--platform` under the heading Docker Build Flags.
    b->LocalFlags().StringVar(&platform, "platform", "", "", "The target platform.");
    (void)b->LocalFlags().SetAnnotation("platform", kGroupAnnotation, {"docker-build"});
    build = root->AddCommand(std::move(b));
    auto iam = std::make_unique<cli::Command>("iam", "IAM.");
    auto orgs = std::make_unique<cli::Command>("organizations", "Organizations.");
    auto c = std::make_unique<cli::Command>("create NAME", "Create an organization.");
    c->run = [](cli::Command&, const cli::Args&) { return OkStatus(); };
    create = orgs->AddCommand(std::move(c));
    iam->AddCommand(std::move(orgs));
    root->AddCommand(std::move(iam));
  }
};

// Returns the text from the heading up to the next blank line, or "" when the heading is absent.
// The first hit counts, and "Flags:" also ends "Global Flags:", so asking for "Flags" depends on
// the plain heading coming before the longer ones.
std::string section(const std::string& help, const std::string& title) {
  size_t at = help.find(title + ":\n");
  if (at == std::string::npos) return "";
  size_t end = help.find("\n\n", at);
  return help.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

TEST(StyledHelp, GroupedFlagsHaveTheirOwnHeading) {
  Tree t;
  std::string help = StyledHelp(*t.build, false, 80).str();
  EXPECT_TRUE(has(section(help, "Docker Build Flags"), "--platform")) << help;
  EXPECT_FALSE(has(section(help, "Flags"), "--platform")) << help;
  // This also proves that the Flags section was found, as the check before it would pass on an
  // empty section.
  EXPECT_TRUE(has(section(help, "Flags"), "-t, --tag")) << help;
  EXPECT_TRUE(has(section(help, "Global Flags"), "-q, --quiet")) << help;
  // Position 0 means the help opens with this text: the bold marks and backticks are gone, `- `
  // has become a bullet, and the `##` stays.
  EXPECT_EQ(help.find("Builds one image from a Dockerfile.\n\n## Notes\n\n• fast\n• small\n\nUsage:\n  zolva build [flags]"),
            0u)
      << help;
  EXPECT_EQ(help.find('\x1b'), std::string::npos);
  EXPECT_FALSE(has(help, "Required Capabilities"));
}

TEST(StyledHelp, StylesOnlyWhenAsked) {
  Tree t;
  std::string plain = StyledHelp(*t.root, false, 80).str();
  // The colour profile is shared by the whole process, so it is put back before the checks.
  ui::Profile before = ui::ColorProfile();
  ui::SetColorProfile(ui::Profile::ANSI);  // as --force-color leaves it
  std::string styled = StyledHelp(*t.root, true, 80).str();
  ui::SetColorProfile(before);
  EXPECT_EQ(plain.find('\x1b'), std::string::npos);
  EXPECT_NE(styled.find('\x1b'), std::string::npos);
  // Names are padded to 12 characters, `build` with 7 spaces and `iam` with 9, so the summaries
  // line up.
  EXPECT_TRUE(has(plain, "Available Commands:\n  build       Build an image.\n  iam         IAM.")) << plain;
  EXPECT_TRUE(has(plain, "Use \"zolva [command] --help\" for more information about a command.\n")) << plain;
}

TEST(StyledHelp, RequiredCapabilitiesOfTheCommandsMethods) {
  Tree t;
  std::string help = StyledHelp(*t.create, false, 80).str();
  EXPECT_TRUE(has(help, "Required Capabilities:\n  groups.create\n")) << help;
  // The pull-token commands need what minting a pull token calls.
  EXPECT_EQ(RequiredCapabilities("auth pull-token create"),
            (std::vector<std::string>{"groups.list", "roles.list", "role_bindings.create", "identity.create",
                                      "libraries.entitlements.list"}));
  // Unknown paths, and methods of services the help does not read, add nothing.
  EXPECT_TRUE(RequiredCapabilities("no such command").empty());
  EXPECT_FALSE(KnownService("zolvane.platform.libraries.Ecosystems"));
  EXPECT_TRUE(KnownService("zolvane.platform.orrinth.OrrinthDocuments"));
}

TEST(Logo, IsTrueColourBlocks) {
  // ESC[38;2; opens a 24-bit foreground colour; the logo has it without any style switch.
  std::string logo = LogoText().str();
  EXPECT_TRUE(has(logo, "\x1b[38;2;")) << logo;
  EXPECT_TRUE(has(logo, "██"));
}

}  // namespace
}  // namespace zolva::help
