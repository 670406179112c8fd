// The registry fake's chart catalogs and chart adoption.
#include <fmt/format.h>

#include "tests/fake/registry/registry_api.h"

namespace zolva::fake::registry {

// Takes `mu` itself, so call it without the lock held. A second chart under the same catalog and
// name replaces the first.
void RegistryState::AddCatalogChart(v1::ChartCatalog catalog, std::string name, CatalogChart chart) {
  std::lock_guard<std::mutex> held(mu);
  charts[{static_cast<int>(catalog), std::move(name)}] = std::move(chart);
}

grpc::Status ChartsService::FindChart(grpc::ServerContext* ctx, const v1::FindChartRequest* req,
                                      v1::FindChartResponse* resp) {
  if (auto s = s_.begin(ctx, "v1.FindChart", *req); !s.ok()) return s;
  std::lock_guard<std::mutex> held(s_.mu);
  if (req->catalog() == v1::CHART_CATALOG_UNSPECIFIED) return {grpc::StatusCode::INVALID_ARGUMENT, "catalog is required"};
  auto it = s_.charts.find({static_cast<int>(req->catalog()), req->name()});
  if (it == s_.charts.end()) {
    return {grpc::StatusCode::NOT_FOUND, "chart \"" + req->name() + "\" not found in catalog"};
  }
  resp->set_source_repo_id(it->second.sourceRepoID);
  resp->set_name(req->name());
  return grpc::Status::OK;
}

grpc::Status ChartsService::AddChart(grpc::ServerContext* ctx, const v1::AddChartRequest* req,
                                     v1::AddChartResponse* resp) {
  if (auto s = s_.begin(ctx, "v1.AddChart", *req); !s.ok()) return s;
  const RegistryState::CatalogChart* chart = nullptr;
  {
    std::lock_guard<std::mutex> held(s_.mu);
    if (req->parent_id().empty()) return {grpc::StatusCode::INVALID_ARGUMENT, "parent_id is required"};
    // The scan runs to the end, so when several charts share a source repository the last in key
    // order wins, by catalog number and then by name.
    for (const auto& [key, c] : s_.charts)
      if (c.sourceRepoID == req->source_repo_id()) chart = &c;
    if (!chart) return {grpc::StatusCode::NOT_FOUND, "source repository not found"};
  }
  for (const std::string& name : chart->images) {
    bool exists = false;
    {
      std::lock_guard<std::mutex> held(s_.mu);
      // Only a direct child of the parent counts as existing. For parent "org/a", "org/a/01"
      // matches, "org/a/01/02" fails on its further slash, and "org/ab/01" fails because the
      // prefix ends in "/".
      for (const auto& [uid, repo] : s_.repos)
        if (repo.name() == name && uid.rfind(req->parent_id() + "/", 0) == 0 &&
            uid.find('/', req->parent_id().size() + 1) == std::string::npos)
          exists = true;
    }
    v1::AddChartResult* r = resp->add_repos();
    r->set_name(name);
    // On a dry run `created` still tells what a real call would create, but no repository is added
    // and the id stays unset. An image that already exists is also answered without an id.
    r->set_created(!exists);
    if (!exists && !req->dry_run()) r->set_id(s_.AddRepo(req->parent_id(), name).uid());
  }
  return grpc::Status::OK;
}

}  // namespace zolva::fake::registry
