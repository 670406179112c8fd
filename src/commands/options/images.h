// The flag sets of the image commands: repository selection and tag
// filters of the listings, and the sets of the comparison, history,
// advisory and chart-reference commands.
#pragma once

#include <string>
#include <vector>

#include "base/duration.h"
#include "base/result.h"
#include "commands/options/options.h"

namespace zolva::cli {
class Command;
}

namespace zolva::options {

// Which repositories a listing covers.
struct ListReposOptions {
  GroupOption Group{.Parent = {}, .IncludeFolders = true, .Optional = true};
  std::string Repo;  // a repository name
  bool Public = false;
  bool Recursive = false;

  void AddFlags(cli::Command& cmd);
};

// The tag listings' flags: the repository selection and the tag filters.
struct ListImagesOptions {
  ListReposOptions Repos;
  bool ActiveOnly = false;
  bool ShowReferrers = false;
  bool ShowEpochs = false;
  bool ShowDates = false;
  bool ShowVCSSnapshots = false;
  Duration UpdatedWithin{0};  // 0: no filter

  void AddFlags(cli::Command& cmd);
};

struct DiffImagesOptions {
  std::string Platform;
  bool Insecure = false;
  std::vector<std::string> ArtifactTypes;
  std::string Format;

  // `formats`: the accepted output formats, in the order the help lists them.
  void AddFlags(cli::Command& cmd, const std::vector<std::string>& formats);
};

struct ImagesHistoryOptions {
  GroupOption Group;
  bool Recursive = false;

  void AddFlags(cli::Command& cmd);
};

struct ListAdvisoriesOptions {
  std::string Platform;
  std::vector<std::string> Statuses;

  void AddFlags(cli::Command& cmd);
};

struct HelmRefsOptions {
  std::string Repository;
  std::string Requirement;

  void AddFlags(cli::Command& cmd);
  Status Validate() const;
};

// The chart-lock requirement names, in order.
const std::vector<std::string>& HelmRequirements();

}  // namespace zolva::options
