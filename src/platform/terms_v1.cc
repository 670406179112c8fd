/*
 * Copies each missing entry's id, label and url into a plain document, so callers can read a
 * refusal without including the generated message header.
 */
#include "platform/terms_v1.h"

#include "zolvane/platform/iam/v1/terms.platform.pb.h"

namespace zolva::platform::iamv1 {

std::vector<terms::Document> MissingTermsDocs(const ::zolvane::platform::iam::TermsNotAcceptedDetail* detail) {
  std::vector<terms::Document> docs;
  if (!detail) return docs;
  docs.reserve(detail->missing_size());
  for (const auto& m : detail->missing()) docs.push_back({m.id(), m.label(), m.url()});
  return docs;
}

}  // namespace zolva::platform::iamv1
