// Puts our source and its credentials into an existing NuGet config while
// keeping every other byte: the document is scanned once for the offsets to
// change and edited as bytes, never re-serialised.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "libraries/nuget/config.h"

namespace zolva::nuget {

struct MergeReport {
  std::string Path;
  bool Created = false;
  bool Updated = false;  // an entry of ours was there already
  Effect effect;
  std::vector<ChainFinding> Defeats;
  std::vector<std::string> Kept;  // the root's other sections, in order
};

struct Merged {
  std::string doc;
  MergeReport report;
};
Result<Merged> Merge(std::string_view existing, const std::string& feedURL, const std::string& user,
                     const std::string& password);

// An attribute value as our fragments write it.
std::string EscapeAttr(std::string_view value);

}  // namespace zolva::nuget
