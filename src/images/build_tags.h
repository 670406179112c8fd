// The tags that name the images of build reports, looked up in the
// reports' repository at once.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "platform/facade/build_reports.h"

namespace zolva::platform::facade {
class Clients;
}  // namespace zolva::platform::facade

namespace zolva::images {

// Every distinct image reference of the reports (keyed as the report gives
// it, "" left out) with the names of the tags on its digest (epoch and VCS
// snapshot tags left out), searched under the first report's repository.
Result<std::map<std::string, std::vector<std::string>>> TagsForDigests(
    const Context& ctx, platform::facade::Clients& clients, const std::vector<platform::facade::BuildReport>& reports);

}  // namespace zolva::images
