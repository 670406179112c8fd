/*
 * Finds a chart's source repository in a catalog and adds a chart to an organization, by way of
 * the registry's Charts service. Both operations fill a request, send it through the one shared
 * call helper and reduce the reply to plain values, passing an error straight back.
 */
#include "platform/facade/charts.h"

#include "platform/facade/internal/registry_v1call.h"

namespace zolva::platform::facade {

namespace {

// Callers name only Resp; Req is deduced from the stub method and the request, which must agree.
template <class Resp, class Req>
Result<Resp> callCharts(const Context& ctx, Clients& clients, std::string_view method,
                        grpc::Status (regv1::Charts::StubInterface::*fn)(grpc::ClientContext*, const Req&, Resp*),
                        const Req& req) {
  return callRegistryService<regv1::Charts>(ctx, clients, clients.V1().Registry().Charts(), method, fn, req);
}

}  // namespace

Result<std::string> FindChartSourceRepo(const Context& ctx, Clients& clients, const ChartQuery& query) {
  regv1::FindChartRequest find;
  // The number is cast without a range check, so an unset Catalog goes out as 0 and the service
  // decides what to make of it.
  find.set_catalog(static_cast<regv1::ChartCatalog>(query.Catalog));
  find.set_name(query.Name);
  ZOLVA_ASSIGN_OR_RETURN(regv1::FindChartResponse found,
                         callCharts<regv1::FindChartResponse>(ctx, clients, "FindChart",
                                                              &regv1::Charts::StubInterface::FindChart, find));
  return found.source_repo_id();
}

Result<std::vector<AddedChartRepo>> AddChart(const Context& ctx, Clients& clients, const AddChartRequest& request) {
  regv1::AddChartRequest add;
  add.set_parent_id(request.ParentID);
  add.set_source_repo_id(request.SourceRepoID);
  add.set_dry_run(request.DryRun);
  add.set_tag(request.Tag);
  ZOLVA_ASSIGN_OR_RETURN(regv1::AddChartResponse added,
                         callCharts<regv1::AddChartResponse>(ctx, clients, "AddChart",
                                                             &regv1::Charts::StubInterface::AddChart, add));
  std::vector<AddedChartRepo> out;
  // Repositories keep the reply's order, including those that were skipped, which have Created
  // false.
  for (const regv1::AddChartResult& r : added.repos()) out.push_back({r.name(), r.created()});
  return out;
}

}  // namespace zolva::platform::facade
