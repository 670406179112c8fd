// One image a hardened chart pins: what the chart-lock records and what the
// chart commands list, apart from the lock's values templates.
#pragma once

#include <compare>
#include <string>
#include <string_view>

namespace zolva::helm {

struct ChartImage {
  std::string RepoName;  // without registry host or organization
  std::string Tag;
  std::string Digest;

  // prefix "/" RepoName, then ":" Tag and "@" Digest when present; the
  // prefix is used as given.
  std::string Reference(std::string_view prefix) const;
  bool operator==(const ChartImage&) const = default;
  auto operator<=>(const ChartImage&) const = default;
};

}  // namespace zolva::helm
