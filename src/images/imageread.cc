#include "images/imageread.h"

#include "base/gotext.h"
#include "frame/logger.h"
#include "sigstore/attestations/oci_registry.h"
#include "sigstore/attestations/reader.h"
#include "sigstore/verify.h"

namespace zolva::images {

// "linux/arm64/v8" gives os "linux" and architecture "arm64", the third part being dropped;
// "linux" alone gives nothing.
std::optional<oci::Platform> SplitPlatform(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::vector<std::string> parts = gotext::Split(std::string(text), "/");
  if (parts.size() < 2) return std::nullopt;
  oci::Platform p;
  p.os = parts[0];
  p.architecture = parts[1];
  return p;
}

Result<changelog::PackageMap> FetchSBOMPackages(const Context& ctx, const std::string& digestRef,
                                                const oci::remote::Options& opts) {
  attestations::Reader reader(sigstore::SharedVerifier());
  std::unique_ptr<attestations::Registry> registry = attestations::NewOCIRegistry(opts);
  Result<std::vector<attestations::Statement>> statements = reader.Statements(ctx, digestRef, *registry);
  if (!statements.ok()) return Wrap(statements.error(), "fetching attestations");
  logging::DebugContextf(ctx, "Found {} attestations", statements->size());
  for (const attestations::Statement& text : *statements) {
    Result<spdx::Statement> st = spdx::ParseStatement(text);
    if (!st.ok()) {
      logging::DebugContextf(ctx, "Failed to parse in-toto attestation: {}", st.error());
      continue;
    }
    // A substring match in either case, so predicate types that carry a version or a longer path
    // are accepted too.
    if (st->predicateType.find("spdx") == std::string::npos && st->predicateType.find("SPDX") == std::string::npos) {
      continue;
    }
    if (st->predicateError) {
      logging::DebugContextf(ctx, "Failed to parse SPDX document: {}", st->predicateError);
      continue;
    }
    changelog::PackageMap packages = changelog::PackagesFromDocument(st->predicate);
    logging::DebugContextf(ctx, "Extracted {} packages from SPDX", packages.size());
    // The first readable document wins; packages of later statements are not merged in.
    return packages;
  }
  return changelog::PackageMap{};
}

Result<std::optional<spdx::Document>> ParseSBOMStatement(std::string_view statement) {
  ZOLVA_ASSIGN_OR_RETURN(spdx::Statement st, spdx::ParseStatement(statement));
  // The type is checked before predicateError, so a statement of another kind gives an empty
  // optional and not a failure.
  if (st.predicateType != spdx::kDocumentPredicateType) return std::optional<spdx::Document>();
  if (st.predicateError) return st.predicateError;
  return std::optional<spdx::Document>(std::move(st.predicate));
}

}  // namespace zolva::images
