/*
 * Runs one advisory query per name in a bounded task group and gathers the outcomes by index, so
 * results line up with the names whatever order the queries finish in.
 */
#include "images/advisories.h"

#include "base/taskgroup.h"
#include "platform/facade/facade.h"

namespace zolva::images {

namespace facade = platform::facade;

std::vector<AdvisoryLookup> LookupAPKAdvisories(const Context& ctx, facade::Clients& clients,
                                                const std::vector<std::string>& names, int limit) {
  std::vector<AdvisoryLookup> slots(names.size());
  TaskGroup group(ctx, limit);
  for (size_t i = 0; i < names.size(); ++i) {
    // `i` is copied since the loop changes it; each task writes its own slot, so no lock is
    // needed.
    group.Go([&, i](const Context& c) -> Error {
      facade::AdvisoryListOptions o;
      o.ArtifactName = {names[i]};
      o.ArtifactType = {"apk"};
      Result<std::vector<facade::Advisory>> found = clients.ListAdvisories(c, &o);
      if (found.ok()) slots[i].Advisories = std::move(*found);
      else slots[i].Err = found.error();
      slots[i].Done = true;
      // A failed lookup stays in its slot and is not reported to the group.
      return Error();
    });
  }
  (void)group.Wait();
  return slots;
}

}  // namespace zolva::images
