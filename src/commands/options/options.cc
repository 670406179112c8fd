/*
 * Implements the flag sets and replaceable sources that the command families share. A GroupOption
 * is used in order: AddFlags before parsing, Complete after it, then Parent is read. The two
 * source functions hand out references to function-local statics, so another layer can assign its
 * own callable at startup, and must do so before the first use that matters.
 */
#include "commands/options/options.h"

#include <cstdlib>

#include "cli/command.h"

namespace zolva::options {

// The returned reference is meant to be assigned to. Until then the environment variable is read
// at each call, and an unset variable becomes an empty string, since building a std::string from a
// null pointer is undefined. An empty std::function must not be installed, as Complete calls it
// unchecked.
std::function<std::string()>& DefaultGroupSource() {
  static std::function<std::string()> source = [] {
    const char* v = std::getenv("ZOLVANE_DEFAULT_GROUP");
    return std::string(v ? v : "");
  };
  return source;
}

void GroupOption::AddFlags(cli::Command& cmd, std::string usage) {
  usage += " Defaults to the default.group config value (env: ZOLVANE_DEFAULT_GROUP).";
  cmd.LocalFlags().StringVar(&Parent, "parent", "", "", usage);
  // Both flags write the same variable; the second definition must not reset it.
  cmd.LocalFlags().StringVar(&Parent, "group", "", Parent, usage);
  (void)cmd.LocalFlags().MarkDeprecated("group", "please use --parent.");
  // With one shared variable, giving both flags would let one silently overwrite the other.
  cmd.MarkFlagsMutuallyExclusive({"group", "parent"});
}

// An explicit --parent "" counts as given and is left alone. Otherwise Parent is overwritten, even
// with an empty string when no default is configured.
void GroupOption::Complete(cli::Command& cmd) {
  if (cmd.Flags().Changed("group") || cmd.Flags().Changed("parent")) return;
  Parent = DefaultGroupSource()();
}

// For example, Optional without IncludeFolders gives "[--parent ORGANIZATION_NAME |
// ORGANIZATION_ID]".
std::string GroupOption::Use() const {
  std::string use = IncludeFolders ? "--parent ORGANIZATION_NAME | ORGANIZATION_ID | FOLDER_NAME | FOLDER_ID"
                                   : "--parent ORGANIZATION_NAME | ORGANIZATION_ID";
  return Optional ? "[" + use + "]" : use;
}

void HumanizeCreateOptions::AddFlags(cli::Command& cmd) {
  cmd.LocalFlags().StringVar(&Name, "name", "n", "", "Given name of the resource.");
  cmd.LocalFlags().StringVar(&Description, "description", "d", "", "The description of the resource.");
}

void InteractiveOptions::AddFlags(cli::Command& cmd) {
  cmd.LocalFlags().BoolVar(&AssumeYes, "yes", "y", false,
                           "Automatic yes to prompts; assume \"yes\" as answer to all prompts and run "
                           "non-interactively.");
}

std::function<std::vector<std::string>()>& ValidEcosystemsSource() {
  static std::function<std::vector<std::string>()> source = [] { return std::vector<std::string>{}; };
  return source;
}

// The list is frozen at the first call, so the ecosystem source has to be installed earlier;
// otherwise the result stays at "oci" and "apk" for the life of the process.
const std::vector<std::string>& PullTokenRepositories() {
  static const std::vector<std::string> kinds = [] {
    std::vector<std::string> k{"oci", "apk"};
    for (auto& e : ValidEcosystemsSource()()) k.push_back(e);
    return k;
  }();
  return kinds;
}

}  // namespace zolva::options
