/*
 * Builds plain terms documents from the id, label and url of each missing entry. The header only
 * forward-declares the detail type, so its generated protobuf header is included here.
 */
#include "platform/iamv2beta1/terms.h"

#include "zolvane/platform/iam/v2beta1/terms.pb.h"

namespace zolva::platform::iamv2beta1 {

std::vector<terms::Document> MissingTermsDocs(const ::zolvane::platform::iam::v2beta1::TermsNotAcceptedDetail* detail) {
  std::vector<terms::Document> docs;
  if (!detail) return docs;
  for (const auto& m : detail->missing()) docs.push_back({m.id(), m.label(), m.url()});
  return docs;
}

}  // namespace zolva::platform::iamv2beta1
