// The image commands' option sets: the chart-reference validation, the
// repository tier texts and the flags the diff command declares.
#include <gtest/gtest.h>

#include "cli/command.h"
#include "commands/images/images_repos.h"
#include "commands/options/images.h"

namespace zolva {
namespace {

// Checks three separate option sets of the image commands without running a command. The
// chart-reference and tier options are filled in directly and validated; the tier option also
// needs Complete, which turns the typed text into the tier value. The diff options are tied to a
// command by AddFlags, after which parsing that command's flags changes the options object.
TEST(HelmRefsOptions, RepositoryAndRequirementAreChecked) {
  struct Case {
    const char* repository;
    const char* requirement;
    const char* error;  // the start of the message, or "" for none
  } cases[] = {
      {"", "", ""},
      {"registry.example.com/mirror/acme///", "required", ""},
      {"registry.example.com/mirror/acme", "optional", ""},
      {"Not A Repo!", "", "invalid --repository value \"Not A Repo!\": "},
      {"", "Required", "invalid --requirement value \"Required\", must be one of: [required,optional]"},
  };
  for (const Case& c : cases) {
    options::HelmRefsOptions o{c.repository, c.requirement};
    Status s = o.Validate();
    if (*c.error == '\0') {
      EXPECT_TRUE(s.ok()) << c.repository << " " << c.requirement << ": " << s.error().Message();
    } else {
      ASSERT_FALSE(s.ok()) << c.repository;
      // Searching from position 0 makes this a prefix test, so the detail after the quoted
      // repository is left open.
      EXPECT_EQ(s.error().Message().rfind(c.error, 0), 0u) << s.error().Message();
    }
  }
}

TEST(CatalogTierOption, TiersAreReadInAnyCaseAndUnknownIsRefused) {
  struct Case {
    const char* typed;
    bool valid;
    const char* completed;
  } cases[] = {{"fips", true, "FIPS"}, {"Fips", true, "FIPS"}, {"", true, ""}, {"unknown", false, ""},
               {"UNKNOWN", false, ""}, {"gold", false, ""}};
  for (const Case& c : cases) {
    commands::images::CatalogTierOption o;
    o.catalogString = c.typed;
    Status s = o.Validate();
    EXPECT_EQ(s.ok(), c.valid) << c.typed;
    if (!c.valid) {
      EXPECT_EQ(s.error().Message(), std::string("unrecognized tier: \"") + c.typed + "\"");
    }
    // Complete runs even after a refusal and then leaves the tier empty, as "gold" shows. An empty
    // text also completes to empty, but is valid.
    o.Complete();
    EXPECT_EQ(o.CatalogTier, c.completed) << c.typed;
  }
  EXPECT_EQ(commands::images::CatalogTierOption::Use(), "--tier=APPLICATION|BASE|FIPS|AI|DEVTOOLS|COMMERCIAL");
}

TEST(DiffImagesOptions, DefaultsAndTheHiddenInsecureFlag) {
  cli::Command cmd("diff");
  options::DiffImagesOptions o;
  o.AddFlags(cmd, {"go-template", "json", "markdown"});
  EXPECT_EQ(o.ArtifactTypes, std::vector<std::string>{"apk"});
  EXPECT_EQ(o.Format, "json");
  EXPECT_TRUE(cmd.LocalFlags().Lookup("insecure")->hidden);
  EXPECT_EQ(cmd.PersistentFlags().Lookup("output")->usage, "Output format. One of: [go-template, json, markdown]");
  // Both spellings feed one list. The first use replaces the default instead of adding to it,
  // otherwise apk would appear twice; later uses append, and "-" is kept as an ordinary value.
  ASSERT_TRUE(cmd.ParseFlags({"-t", "apk,npm", "--artifact-types", "-"}).ok());
  EXPECT_EQ(o.ArtifactTypes, (std::vector<std::string>{"apk", "npm", "-"}));
}

}  // namespace
}  // namespace zolva
