// Legal terms: the documents the platform knows, the documents each
// offering requires, and the refusal that names those an organization has
// not accepted yet (the check that finds them: terms_check.h).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "platform/terms_document.h"

// Declared only: the detail is read in terms.cc.
namespace zolvane::platform::iam::v2 {
class TermsNotAcceptedDetail;
}  // namespace zolvane::platform::iam::v2

namespace zolva::terms {

// Where the maker's legal pages live; each document's URL is a page below it.
inline constexpr std::string_view kLegalSite = "https://www.zolvane.dev";

// Document id ("msla.v1") to the document.
const std::map<std::string, Document>& KnownDocuments();

// Offering key ("sandbox_checks") to the ids it requires, in order.
const std::map<std::string, std::vector<std::string>>& RequiredDocuments();

// The documents of a terms-not-accepted refusal (a FailedPrecondition
// status whose first terms detail of any IAM generation lists them), or
// none when `err` is no such refusal. Wrapping does not hide the status.
std::optional<std::vector<Document>> IsTermsNotAccepted(const Error& err);

}  // namespace zolva::terms

namespace zolva::platform::iamv2 {

// The refusal: FailedPrecondition, "terms not accepted", with a
// TermsNotAcceptedDetail listing `missing` in order.
Error ErrTermsNotAccepted(const std::vector<terms::Document>& missing);

// One document per entry of the detail, in order; a null detail gives none.
std::vector<terms::Document> MissingTermsDocs(const ::zolvane::platform::iam::v2::TermsNotAcceptedDetail* detail);

}  // namespace zolva::platform::iamv2
