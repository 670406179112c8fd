#include "checks/resolve/lookup.h"

#include "checks/resolve/resolver.h"

namespace zolva::resolve {

Result<runs::RunRecord> ResolveRunRecord(const Context& ctx, platform::sandbox::WorkflowRunsClient& client,
                                         const std::string& parent, const checksRef& ref) {
  ZOLVA_ASSIGN_OR_RETURN(wr::Run run, runResolver(client, parent, develop::Git{}).resolveRun(ctx, ref));
  return runs::RunRecordOf(run);
}

}  // namespace zolva::resolve
