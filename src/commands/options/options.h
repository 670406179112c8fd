// Flag sets that families share, so one option means one thing everywhere.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace zolva::cli {
class Command;
}

namespace zolva::options {

// --parent (alias --group, deprecated): an organization or folder by name or id.
struct GroupOption {
  std::string Parent{};
  bool IncludeFolders = false;  // the usage fragment also names folders
  bool Optional = false;        // the usage fragment is bracketed

  void AddFlags(cli::Command& cmd, std::string usage);
  // Fills Parent from the configured default group when neither flag was given.
  void Complete(cli::Command& cmd);
  std::string Use() const;
};

// Where GroupOption::Complete reads `default.group` from; the configuration
// store installs itself here.
std::function<std::string()>& DefaultGroupSource();

// --name/-n and --description/-d of a created resource.
struct HumanizeCreateOptions {
  std::string Name;
  std::string Description;

  void AddFlags(cli::Command& cmd);
  static std::string Use() { return "[--name=NAME] [--description=DESCRIPTION]"; }
};

// --yes/-y.
struct InteractiveOptions {
  bool AssumeYes = false;

  void AddFlags(cli::Command& cmd);
  static std::string Use() { return "[--yes]"; }
};

// The repository kinds a pull token may address: "oci", "apk", then every
// library ecosystem. Built once.
const std::vector<std::string>& PullTokenRepositories();
// Where the library ecosystems come from (the authentication layer installs it).
std::function<std::vector<std::string>()>& ValidEcosystemsSource();

}  // namespace zolva::options
