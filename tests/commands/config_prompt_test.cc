// Remembering a sign-in preference: asked once, saved on yes, never failing.
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "base/files.h"
#include "commands/config.h"
#include "commands/root.h"
#include "frame/config.h"

namespace zolva {
namespace {

// Asks the same question with "n", an empty line and a closed input, and checks the prompt and
// what reaches a temporary config file. The config store and commands::State() are global, so the
// test resets the store and points the state at its file first, and undoes both before deleting
// the folder.
TEST(PromptToSavePreference, SavesOnYesAndChangesNothingOnNo) {
  char tmpl[] = "/tmp/zolva-prompt-XXXXXX";
  std::string dir = ::mkdtemp(tmpl);
  std::string file = dir + "/c.yaml";
  std::ofstream(file) << "";
  config::ResetForTest();
  ASSERT_FALSE(config::Init(file).hard);
  commands::State().ConfigPath = file;

  std::istringstream no("n\n");
  std::ostringstream err;
  commands::promptToSavePreference(Context::Background(), no, err, "Remember google?", "default.social-login",
                                   "google");
  EXPECT_EQ(err.str(), "Remember google?\nDo you want to continue? [Y,n]: \n");
  EXPECT_EQ(*files::ReadFile(file, files::Confinement::OwnTemporary()), "");

  // An empty line takes the default shown in capitals, Y.
  std::istringstream yes("\n");
  err.str("");
  commands::promptToSavePreference(Context::Background(), yes, err, "Remember google?", "default.social-login",
                                   "google");
  // The value passed in is "google", but the file holds the connection name google-oauth2, so
  // saving goes through the property's own translation.
  EXPECT_EQ(*files::ReadFile(file, files::Confinement::OwnTemporary()), "default:\n    social-login: google-oauth2\n");
  EXPECT_NE(err.str().find("Property \"default.social-login\" set in " + file + ".\n\n"), std::string::npos);

  std::istringstream closed("");  // a prompt that cannot be answered counts as no
  commands::promptToSavePreference(Context::Background(), closed, err, "again?", "default.org-name", "acme");
  EXPECT_EQ(config::Values().Default.OrganizationName, "");

  commands::State().ConfigPath.clear();
  config::ResetForTest();
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zolva
