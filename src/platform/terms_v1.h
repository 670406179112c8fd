// The first-generation terms refusal detail as terms documents.
#pragma once

#include <vector>

#include "platform/terms_document.h"

namespace zolvane::platform::iam {
class TermsNotAcceptedDetail;
}  // namespace zolvane::platform::iam

namespace zolva::platform::iamv1 {

// One document per missing entry, in order; a null detail gives none.
std::vector<terms::Document> MissingTermsDocs(const ::zolvane::platform::iam::TermsNotAcceptedDetail* detail);

}  // namespace zolva::platform::iamv1
