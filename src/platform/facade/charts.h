// Helm charts of the Zolvane catalogs: finding one and adding it with its
// image dependencies to an organization, on the first-generation Charts
// service over the facade's API connection. Remote errors come back
// unchanged.
#pragma once

#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"

namespace zolva::platform::facade {

class Clients;

// The service's catalog numbers: 1 community, 2 tessorin.
struct ChartQuery {
  int Catalog = 0;
  std::string Name;
};

// The source repository of the chart.
Result<std::string> FindChartSourceRepo(const Context& ctx, Clients& clients, const ChartQuery& query);

struct AddChartRequest {
  std::string ParentID;
  std::string SourceRepoID;
  bool DryRun = false;
  std::string Tag;  // empty: the newest non-FIPS tag
};

// One repository of the chart or its images.
struct AddedChartRepo {
  std::string Name;
  bool Created = false;  // false: it existed and was skipped
};

Result<std::vector<AddedChartRepo>> AddChart(const Context& ctx, Clients& clients, const AddChartRequest& request);

}  // namespace zolva::platform::facade
