// One image reference found in a project file: what every extractor of
// discovery delivers and what every replacement answer carries.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace zolva::dockerfile {

struct Ref {
  std::string Image;
  std::string File;  // slash-separated, relative to the scanned root
  int Line = 0;      // 1-based; 0: the file gives none
  std::vector<int> SourceLines;  // every line that contributed, ascending
  bool SourceLinesIncomplete = false;
  int SourceColumn = 0;  // 1-based byte column of Image within Line; 0: unknown
  bool UsesAppVersion = false;
  std::string Stage;
  bool InstallsPackages = false;
  bool RunsCommands = false;
  bool CmdWithoutEntrypoint = false;
};

// "image", "file", "line" and, when set, "stage".
void to_json(nlohmann::ordered_json& j, const Ref& r);

}  // namespace zolva::dockerfile
