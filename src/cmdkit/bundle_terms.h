// The terms service over a platform bundle's connection, for a command that
// accepts an offering's terms itself, and the document table's readings it
// prints: which documents an offering needs and where each one is.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cmdkit/legal_terms.h"

namespace zolva::platform::bundles {
class Clients;
}  // namespace zolva::platform::bundles

namespace zolva::legalterms {

// A TermsClient on the bundle's connection; it keeps its stub and the bundle.
std::shared_ptr<TermsClient> BundleTermsClient(std::shared_ptr<platform::bundles::Clients> bundle);

// The documents `offering` ("sandbox_checks") requires, in order; the
// offering must be one the table knows.
const std::vector<std::string>& OfferingTerms(const std::string& offering);

// The address of a document of the table, "" for an id it does not know.
std::string DocumentURL(const std::string& id);

}  // namespace zolva::legalterms
