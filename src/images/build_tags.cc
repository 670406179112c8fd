/*
 * Finds the tag names for the images in build reports. Distinct references are gathered in report
 * order, then looked up by one task each, and Wait joins the tasks before the map is returned. One
 * failed lookup fails the whole call.
 */
#include "images/build_tags.h"

#include <mutex>
#include <set>

#include "base/taskgroup.h"
#include "oci/reference.h"
#include "platform/facade/facade.h"

namespace zolva::images {

namespace facade = platform::facade;

Result<std::map<std::string, std::vector<std::string>>> TagsForDigests(
    const Context& ctx, facade::Clients& clients, const std::vector<facade::BuildReport>& reports) {
  std::map<std::string, std::vector<std::string>> out;
  if (reports.empty()) return out;
  // The first ID stands for all reports: "org/repo/b1" gives "org/repo". Without a slash, or with
  // only a leading one, the search starts at "/".
  size_t slash = reports[0].ID.rfind('/');
  std::string repoPath = slash == std::string::npos || slash == 0 ? "/" : reports[0].ID.substr(0, slash);
  std::set<std::string> seen;
  std::vector<std::string> digests;
  for (const facade::BuildReport& r : reports)
    if (!r.Digest.empty() && seen.insert(r.Digest).second) digests.push_back(r.Digest);
  std::mutex mu;
  TaskGroup group(ctx, static_cast<int>(digests.size()));
  for (const std::string& reference : digests) {
    out[reference];
    group.Go([&, reference](const Context& task) -> Error {
      // A reference without a digest names no image to look up.
      const oci::ReferenceParts parts = oci::SplitReference(reference);
      // This is no failure: the reference keeps its entry in the result, with an empty list.
      if (!parts.hasDigest) return Error();
      const std::string digest(parts.digest);
      // Local to the task, so no other lookup shares the options passed by pointer.
      facade::TagListOptions options;
      options.UIDP = facade::UIDPFilter{.DescendantsOf = repoPath};
      options.Digest = digest;
      options.ExcludeEpochs = true;
      options.ExcludeVCSSnapshots = true;
      Result<std::vector<facade::Tag>> tags = clients.ListTags(task, &options);
      if (!tags.ok()) return tags.error();
      std::lock_guard<std::mutex> held(mu);
      for (const facade::Tag& t : *tags) out[reference].push_back(t.Name);
      return Error();
    });
  }
  if (Error failed = group.Wait()) return failed;
  return out;
}

}  // namespace zolva::images
