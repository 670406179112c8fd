// SPDX 2.3 JSON documents, as far as the image views read them: the
// packages with their names, versions and external references. Read with a
// SAX handler, so a large SBOM streams through without a DOM; member names
// match regardless of letter case and unknown members are skipped. What is
// kept of a text or a file is held under the read's memory budget
// (base/parse_budget.h); a stream, of a size not known, is not.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"

namespace zolva::spdx {

inline constexpr std::string_view kDocumentPredicateType = "https://spdx.dev/Document";

struct ExternalRef {
  std::string category;  // "referenceCategory": "PACKAGE-MANAGER", ...
  std::string type;      // "referenceType": "purl", "cpe23Type", ...
  std::string locator;   // "referenceLocator"
};

struct Package {
  std::string name;     // "name"
  std::string version;  // "versionInfo"
  // The first reference and every package-manager one ("purl" type or
  // package-manager category), in document order; others are not kept.
  std::vector<ExternalRef> externalRefs;
};

struct Document {
  std::vector<Package> packages;
};

Result<Document> ParseDocument(std::string_view json);
Result<Document> ReadDocument(std::istream& in);
// A file read in large blocks (faster than a stream).
Result<Document> ReadDocumentFile(const std::string& path);

// An in-toto statement whose predicate is read as an SPDX document while
// the statement streams by (the predicate type may come after it).
struct Statement {
  std::string predicateType;
  Document predicate;
  // Why the predicate is no SPDX document; only matters when the predicate
  // type says it should be one.
  Error predicateError;
};

// Fails when the bytes are no JSON in-toto statement.
Result<Statement> ParseStatement(std::string_view json);

// The category names of package managers, the SPDX spelling and the older one.
bool IsPackageManagerCategory(std::string_view category);

}  // namespace zolva::spdx
