// The v2beta1 terms refusal detail as terms documents.
#pragma once

#include <vector>

#include "platform/terms_document.h"

namespace zolvane::platform::iam::v2beta1 {
class TermsNotAcceptedDetail;
}  // namespace zolvane::platform::iam::v2beta1

namespace zolva::platform::iamv2beta1 {

// One document per missing entry, in order; a null detail gives none.
std::vector<terms::Document> MissingTermsDocs(const ::zolvane::platform::iam::v2beta1::TermsNotAcceptedDetail* detail);

}  // namespace zolva::platform::iamv2beta1
