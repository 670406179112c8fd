/*
 * Builds the report as a tree of Nodes, which keeps the choice and order of fields apart from
 * their final text form. SingleDocument and MultipleDocument are the entry points; their detailed
 * forms go through artifactResult, which descends through nested() for archives inside archives.
 * The Dialect matters for nested records alone: it selects the spelling of their keys and whether
 * empty fields are kept. The order of the Put calls is the order of the fields in the tree.
 */
#include "libraries/report/document.h"

#include "libraries/verify/coverage.h"

namespace zolva::formatter {

using analyzer::DownloadedAttestation;
using analyzer::NamedResults;
using analyzer::NestedResult;
using analyzer::Result;

// The kind is set explicitly so that a list with no entries is still a list and not an object;
// code here that builds objects starts from a plain Node.
Node Node::Array() {
  Node n;
  n.kind = Kind::Array;
  return n;
}
Node Node::String(std::string s) {
  Node n;
  n.kind = Kind::String;
  n.text = std::move(s);
  return n;
}
Node Node::Number(double v) {
  Node n;
  n.kind = Kind::Number;
  n.number = v;
  return n;
}
Node Node::Bool(bool b) {
  Node n;
  n.kind = Kind::Bool;
  n.boolean = b;
  return n;
}
// Appends to both vectors together, so keys[i] belongs to values[i]; changing one without the
// other would shift every later field. Nothing checks for a repeated key: a second Put adds a
// second entry. Returning the node allows chained calls.
Node& Node::Put(const char* key, Node value) {
  keys.push_back(key);
  values.push_back(std::move(value));
  return *this;
}
// For arrays: keys stays empty, so Push and Put should not be mixed on one node.
Node& Node::Push(Node value) {
  values.push_back(std::move(value));
  return *this;
}

namespace {

// These keys are the same in both dialects, which is why no Dialect is passed.
Node attestation(const DownloadedAttestation& a) {
  Node n;
  n.Put("kind", Node::String(a.Kind));
  n.Put("path", Node::String(a.Path));
  n.Put("url", Node::String(a.URL));
  n.Put("trusted", Node::Bool(a.Trusted));
  return n;
}

Node attestations(const std::vector<DownloadedAttestation>& list) {
  Node n = Node::Array();
  for (const DownloadedAttestation& a : list) n.Push(attestation(a));
  return n;
}

// A key of a nested record: JSON's, or YAML's lower-case one.
struct Key {
  const char* json;
  const char* yaml;
  // Lets a key be used like a function: kCoverage(d) gives "verificationCoverage" for JSON and
  // "verificationcoverage" for YAML.
  const char* operator()(Dialect d) const { return d == Dialect::YAML ? yaml : json; }
};
// kPath and kFilePath agree in YAML but differ in JSON ("path" and "Path"), so they are not
// interchangeable; the same holds for kDetails and kFileDetails.
constexpr Key kPath{"path", "path"}, kCoverage{"verificationCoverage", "verificationcoverage"},
    kDetails{"details", "details"}, kCoordinates{"coordinates", "coordinates"},
    kNested{"nestedResults", "nestedresults"}, kMethods{"verificationMethods", "verificationmethods"},
    kMethod{"verificationMethod", "verificationmethod"}, kErrors{"verificationErrors", "verificationerrors"},
    kAttestations{"downloadedAttestations", "downloadedattestations"},
    kIndeterminate{"indeterminate", "indeterminate"}, kType{"Type", "type"}, kLocation{"Location", "location"},
    kFilePath{"Path", "path"}, kFileDetails{"Details", "details"}, kMessage{"Message", "message"},
    kRemediation{"Remediation", "remediation"};

Node method(const analyzer::VerificationMethod& m, Dialect d) {
  Node n;
  // Room for the four fields below, which avoids regrowing the vectors for each method.
  n.keys.reserve(4);
  n.values.reserve(4);
  n.Put(kType(d), Node::String(m.Type));
  n.Put(kLocation(d), Node::String(m.Location));
  n.Put(kFilePath(d), Node::String(m.Path));
  n.Put(kFileDetails(d), Node::String(m.Details));
  return n;
}

Node verificationError(const analyzer::VerificationError& e, Dialect d) {
  Node n;
  n.Put(kType(d), Node::String(e.Type));
  n.Put(kMessage(d), Node::String(e.Message));
  n.Put(kRemediation(d), Node::String(e.Remediation));
  n.Put(kFilePath(d), Node::String(e.Path));
  return n;
}

template <class T, class F>
void putList(Node& out, const Key& key, const std::vector<T>& items, Dialect d, F&& each) {
  // An empty list is left out of JSON but written as an empty list in YAML. putText follows the
  // same rule for empty strings.
  if (items.empty() && d == Dialect::JSON) return;
  Node list = Node::Array();
  list.values.reserve(items.size());
  for (const T& item : items) list.Push(each(item));
  out.Put(key(d), std::move(list));
}

void putText(Node& out, const Key& key, const std::string& value, Dialect d) {
  if (value.empty() && d == Dialect::JSON) return;
  out.Put(key(d), Node::String(value));
}

// Calls itself through putList for each child, so the tree is as deep as the archives are nested.
// In JSON a record may shrink to path, coverage and details, the three fields written
// unconditionally.
Node nested(const NestedResult& r, Dialect d) {
  Node n;
  // Ten is the largest number of fields a record can have, reached whenever the dialect is YAML.
  n.keys.reserve(10);
  n.values.reserve(10);
  n.Put(kPath(d), Node::String(r.Path));
  n.Put(kCoverage(d), Node::Number(r.VerificationCoverage));
  n.Put(kDetails(d), Node::String(r.Details));
  putText(n, kCoordinates, r.Coordinates, d);
  putList(n, kNested, r.NestedResults, d, [d](const NestedResult& c) { return nested(c, d); });
  putList(n, kMethods, r.VerificationMethods, d, [d](const analyzer::VerificationMethod& m) { return method(m, d); });
  putText(n, kMethod, r.VerificationMethod, d);
  putList(n, kErrors, r.VerificationErrors, d,
          [d](const analyzer::VerificationError& e) { return verificationError(e, d); });
  putList(n, kAttestations, r.DownloadedAttestations, d, attestation);
  // YAML states the flag even when false; in JSON its absence means false.
  if (r.Indeterminate || d == Dialect::YAML) n.Put(kIndeterminate(d), Node::Bool(r.Indeterminate));
  return n;
}

// The artifact's own keys are spelled alike in both dialects, and empty parts are left out in
// both; d is just passed down to nested().
Node artifactResult(const std::string& name, const Result& r, Dialect d) {
  Node n;
  n.Put("artifact", Node::String(name));
  n.Put("artifactVerificationCoverage", Node::Number(r.VerificationCoverage));
  const double overall = analyzer::CalculateOverallVerificationCoverage(r);
  // The overall figure is written when it can tell the reader something new. With no nested
  // results and both values at 100 it is omitted; with nested results and an overall of 75 it
  // appears. An overall of 0 is omitted even then, so a missing key does not prove that the two
  // values are equal.
  const bool hasOverall = !r.NestedResults.empty() || overall != r.VerificationCoverage;
  if (hasOverall && overall != 0) n.Put("overallVerificationCoverage", Node::Number(overall));
  n.Put("verificationSubject", Node::String(r.Subject()));
  n.Put("verificationCoverageIsAggregate", Node::Bool(r.VerificationCoverageIsAggregate));
  if (r.Indeterminate) n.Put("indeterminate", Node::Bool(true));
  n.Put("details", Node::String(r.Details));
  if (!r.NestedResults.empty()) {
    Node list = Node::Array();
    list.values.reserve(r.NestedResults.size());
    for (const NestedResult& c : r.NestedResults) list.Push(nested(c, d));
    n.Put("nestedResults", std::move(list));
  }
  if (!r.DownloadedAttestations.empty()) n.Put("downloadedAttestations", attestations(r.DownloadedAttestations));
  return n;
}

}  // namespace

Node SingleDocument(const std::string& name, const Result& r, bool detailed, Dialect d) {
  if (detailed) return artifactResult(name, r, d);
  Node n;
  n.Put("artifact", Node::String(name));
  // The same key carries a different figure in the two forms: with an own coverage of 50 and an
  // overall of 80, the detailed document shows 50 here and the short one 80.
  n.Put("artifactVerificationCoverage", Node::Number(analyzer::CalculateOverallVerificationCoverage(r)));
  n.Put("verificationSubject", Node::String(r.Subject()));
  if (r.Indeterminate) n.Put("indeterminate", Node::Bool(true));
  auto collected = analyzer::CollectDownloadedAttestations(&r);
  if (!collected.empty()) n.Put("downloadedAttestations", attestations(collected));
  return n;
}

Node MultipleDocument(const NamedResults& results, bool verbose, bool detailed, Dialect d) {
  const analyzer::Tally t = analyzer::TallyResults(results);
  Node n;
  // The detailed form does not look at verbose: its counters are written even when they are zero.
  if (detailed) {
    n.Put("artifactVerificationCoverage", Node::Number(t.ItemCoverage()));
    n.Put("verifiedItems", Node::Number(t.items.verified));
    n.Put("totalItems", Node::Number(t.items.total));
    Node summary;
    summary.Put("totalArtifacts", Node::Number(t.results));
    summary.Put("fullyVerified", Node::Number(t.fully));
    summary.Put("partiallyVerified", Node::Number(t.partially));
    summary.Put("notVerified", Node::Number(t.none));
    summary.Put("verifiedPercent", Node::Number(t.FullyVerifiedPercent()));
    n.Put("artifactsSummary", std::move(summary));
    Node list = Node::Array();
    for (const analyzer::NamedResult& nr : results) list.Push(artifactResult(nr.name, nr.result, d));
    n.Put("results", std::move(list));
    return n;
  }
  // Names go into a list of their own, in the order of results; with no results the key is still
  // there with an empty list.
  Node names = Node::Array();
  for (const analyzer::NamedResult& nr : results) names.Push(Node::String(nr.name));
  n.Put("artifacts", std::move(names));
  n.Put("artifactVerificationCoverage", Node::Number(t.ItemCoverage()));
  n.Put("verificationSubject", Node::String(analyzer::SharedSubject(results)));
  // Counters appear in verbose mode only, and a zero is left out, so a missing key can mean
  // either.
  if (verbose && t.items.verified != 0) n.Put("verifiedItems", Node::Number(t.items.verified));
  if (verbose && t.items.total != 0) n.Put("totalItems", Node::Number(t.items.total));
  Node joined = Node::Array();
  for (const analyzer::NamedResult& nr : results) {
    // Flattens the attestations of all artifacts into one list that does not say which artifact
    // each came from. Lists of different artifacts are simply appended, without merging equal
    // entries.
    for (const DownloadedAttestation& a : analyzer::CollectDownloadedAttestations(&nr.result)) joined.Push(attestation(a));
  }
  if (!joined.values.empty()) n.Put("downloadedAttestations", std::move(joined));
  return n;
}

}  // namespace zolva::formatter
