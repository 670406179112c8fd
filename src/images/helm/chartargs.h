// The arguments of the chart history and chart adoption commands: where a
// chart named by a bare name or a full reference lives, which catalog a
// chart name points into, and the audience that also covers the registry.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace zolva::helm {

struct HistoryArg {
  std::string groupPath;  // empty: to be chosen
  std::string chart;
  std::string tag;
  bool noTag = false;  // none was given: the user picks one
};

// CHART[:TAG] under `parent`, or a full reference <registry>/<org>/.../<chart>[:TAG].
Result<HistoryArg> ParseHelmHistoryArg(std::string_view arg, const std::string& parent);

inline constexpr std::string_view kTessorinChartsPrefix = "tessorin-charts/";

// The catalog a chart argument names and the chart's name in it.
enum class ChartCatalog { kCommunity = 1, kTessorin = 2 };
struct CatalogChart {
  ChartCatalog catalog;
  std::string name;
};
CatalogChart CatalogChartFor(std::string_view arg);

// The audience with the registry host added when it does not hold it yet.
std::string AddChartAudience(const std::string& audience, const std::string& registry);

}  // namespace zolva::helm
