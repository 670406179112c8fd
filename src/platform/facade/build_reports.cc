/*
 * Lists image build reports and starts image builds through the first-generation registry
 * services, copying the replies into plain structs. Each struct also keeps the received message in
 * Reply, and BuildReportList later reassembles those messages into one list for the JSON form.
 */
#include "platform/facade/build_reports.h"

#include <google/protobuf/util/time_util.h>

#include "platform/facade/internal/registry_v1call.h"
#include "platform/registry/kestil_convert.h"

namespace zolva::platform::facade {

namespace {

using google::protobuf::util::TimeUtil;

BuildReport reportFrom(const regv1::BuildReport& m) {
  BuildReport r;
  r.ID = m.id();
  r.Digest = m.digest();
  // Result_Name gives an empty string for a number this enum doesn't define, so a result 99
  // without a name is reported as "99".
  const std::string& name = regv1::BuildReport::Result_Name(m.result());
  r.Result = name.empty() ? std::to_string(static_cast<int>(m.result())) : name;
  r.KestilVersion = m.kestil_version();
  r.Log = m.log();
  r.Warnings.assign(m.warnings().begin(), m.warnings().end());
  r.StartedSeconds = m.started_at().seconds();
  r.StartedNanos = TimeUtil::TimestampToNanoseconds(m.started_at());
  // Reading an unset completed_at yields the default timestamp, so CompletedSeconds is 0 both for
  // that and for the epoch; Completed tells them apart.
  r.Completed = m.has_completed_at();
  r.CompletedSeconds = m.completed_at().seconds();
  r.Reply = std::make_shared<regv1::BuildReport>(m);
  return r;
}

}  // namespace

Result<std::vector<BuildReport>> ListBuildReports(const Context& ctx, Clients& clients,
                                                  const BuildReportFilter& filter) {
  regv1::BuildReportFilter req;
  req.mutable_uidp()->set_descendants_of(filter.DescendantsOf);
  // The bound comes from this machine's clock at the time of the call.
  if (filter.StartedBeforeNow) *req.mutable_started_before() = TimeUtil::GetCurrentTime();
  if (filter.PageSize) req.set_page_size(filter.PageSize);
  ZOLVA_ASSIGN_OR_RETURN(regv1::BuildReportList list, callRegistry<regv1::BuildReportList>(
                                                          ctx, clients, "ListBuildReports",
                                                          &regv1::Registry::StubInterface::ListBuildReports, req));
  std::vector<BuildReport> out;
  for (const regv1::BuildReport& m : list.reports()) out.push_back(reportFrom(m));
  return out;
}

std::shared_ptr<const google::protobuf::Message> BuildReportList(const std::vector<BuildReport>& reports) {
  auto list = std::make_shared<regv1::BuildReportList>();
  // Each report must still hold the Reply set by reportFrom: it is dereferenced and downcast to
  // the registry's BuildReport with no check.
  for (const BuildReport& r : reports) *list->add_reports() = static_cast<const regv1::BuildReport&>(*r.Reply);
  return list;
}

Result<BuiltImage> BuildImage(const Context& ctx, Clients& clients, build::ImageConfiguration config,
                              const std::string& repoUIDP, const std::string& mediaType) {
  regv1::BuildImageRequest req;
  *req.mutable_config() = registryv1::ToKestilProto(std::move(config));
  req.set_repo_uidp(repoUIDP);
  req.set_media_type(mediaType);
  auto resp = std::make_shared<regv1::BuildImageResponse>();
  ZOLVA_ASSIGN_OR_RETURN(*resp, callRegistryService<regv1::Kestil>(ctx, clients, clients.V1().Registry().Kestil(),
                                                                   "BuildImage",
                                                                   &regv1::Kestil::StubInterface::BuildImage, req));
  // A successful call can still carry a failed build, so callers must look at UserError too. The
  // fields are copied out before `resp` is moved into Reply on the next line.
  BuiltImage out{resp->digest(), resp->build_report_id(), resp->user_error(), nullptr};
  out.Reply = std::move(resp);
  return out;
}

}  // namespace zolva::platform::facade
