// The CSV report (RFC 4180 rows, LF line ends). Texts from the records are
// cleaned to one line; coverages have two decimals.
#include <fmt/format.h>

#include "base/gotext.h"
#include "base/sanitize.h"
#include "frame/csv.h"
#include "libraries/report/formatters.h"
#include "libraries/verify/coverage.h"

namespace zolva::formatter {

namespace {

using analyzer::DownloadedAttestation;
using analyzer::NestedResult;
using analyzer::Result;

std::string clean(std::string_view s) { return style::SanitizeStripNewlines(s); }
// A text of several lines in one cell, its lines kept apart.
std::string cleanCell(std::string_view s) { return gotext::Join(cleanLines(s), "; "); }
// Rounds to two decimals, so 66.666 becomes "66.67" and 100 becomes "100.00".
std::string pct(double v) { return fmt::format("{:.2f}", v); }

// One cell for a list of attestations; a cell a spreadsheet would take for
// a formula is prefixed with a quote.
std::string attestationsCell(const std::vector<DownloadedAttestation>& list) {
  // Entries read "kind=path" and are joined by "; ", with " (unverified)" after those not trusted.
  // An empty list gives an empty cell.
  std::string cell;
  for (const DownloadedAttestation& a : list) {
    if (!cell.empty()) cell += "; ";
    cell += fmt::format("{}={}{}", clean(a.Kind), clean(a.Path), a.Trusted ? "" : " (unverified)");
  }
  // Tested on the finished cell, because a spreadsheet decides by the first character of the cell:
  // a first Kind starting with "=" gets the quote, while later entries need none.
  if (!cell.empty() && (cell[0] == '+' || cell[0] == '-' || cell[0] == '=' || cell[0] == '@')) cell.insert(0, "'");
  return cell;
}

// Lists direct children only, each with its own coverage, for example "lib/a.jar (50.00%)";
// archives nested deeper do not appear.
std::string nestedArchivesCell(const Result& r) {
  std::string cell;
  for (const NestedResult& n : r.NestedResults) {
    if (!cell.empty()) cell += "; ";
    cell += fmt::format("{} ({:.2f}%)", clean(n.Path), n.VerificationCoverage);
  }
  return cell;
}

// Writes a parent before its children, indenting the first cell by two spaces per level: depth 1
// gives "  - a.jar", depth 2 "    - b.jar". The six cells must line up with the artifact header in
// FormatMultiple; the overall coverage and subject are left blank.
void nestedRows(std::string& out, const std::vector<NestedResult>& nested, int depth) {
  for (const NestedResult& n : nested) {
    std::string first(2 * depth, ' ');
    first += "- " + clean(n.Path);
    out += csv::Row({first, pct(n.VerificationCoverage), "", cleanCell(n.Details), "",
                     attestationsCell(n.DownloadedAttestations)});
    nestedRows(out, n.NestedResults, depth + 1);
  }
}

}  // namespace

Status CSVFormatter::Format(printable::Writer out, const std::string& name, const Result& r) {
  // The whole report is gathered in memory and handed to writeData in one call. Each data row must
  // keep the order of its header.
  std::string text;
  if (detailed) {
    text += csv::Row({"Artifact", "ArtifactVerificationCoverage", "OverallVerificationCoverage", "Details",
                      "NestedArchives", "VerificationSubject", "Attestations"});
    text += csv::Row({name, pct(r.VerificationCoverage), pct(analyzer::CalculateOverallVerificationCoverage(r)),
                      cleanCell(r.Details), nestedArchivesCell(r), r.Subject(), attestationsCell(r.DownloadedAttestations)});
  } else {
    text += csv::Row({"Artifact", "VerificationCoverage", "VerificationSubject", "Attestations"});
    // The short form shows the overall coverage in its single coverage column and takes its
    // attestations from CollectDownloadedAttestations, whereas the detailed form shows the
    // result's own list.
    text += csv::Row({name, pct(analyzer::CalculateOverallVerificationCoverage(r)), r.Subject(),
                      attestationsCell(analyzer::CollectDownloadedAttestations(&r))});
  }
  return writeData(out, text);
}

Status CSVFormatter::FormatMultiple(printable::Writer out, const analyzer::NamedResults& results) {
  // Computed once and used for the SUMMARY row of both layouts.
  const analyzer::Tally t = analyzer::TallyResults(results);
  std::string text;
  if (!detailed) {
    text += csv::Row({"Artifact", "VerificationCoverage", "VerificationSubject", "Attestations"});
    // The first row under the header is the total, not an artifact, so code that reads this table
    // has to set it apart by name. Its coverage is counted over items, not averaged over the rows.
    text += csv::Row({"SUMMARY", pct(t.ItemCoverage()), analyzer::SharedSubject(results), ""});
    for (const analyzer::NamedResult& nr : results) {
      text += csv::Row({nr.name, pct(analyzer::CalculateOverallVerificationCoverage(nr.result)), nr.result.Subject(),
                        attestationsCell(analyzer::CollectDownloadedAttestations(&nr.result))});
    }
    return writeData(out, text);
  }
  // The detailed report holds two tables: a seven-column summary and, below it, a six-column
  // artifact table, so a reader cannot apply one header to the whole file.
  text += csv::Row({"Section", "VerificationCoverage", "VerifiedItems", "TotalItems", "FullyVerified",
                    "PartiallyVerified", "NotVerified"});
  text += csv::Row({"SUMMARY", pct(t.ItemCoverage()), std::to_string(t.items.verified), std::to_string(t.items.total),
                    std::to_string(t.fully), std::to_string(t.partially), std::to_string(t.none)});
  // Seven empty cells, the width of the summary table, separate the two.
  text += csv::Row(std::vector<std::string>(7));
  // No NestedArchives column here, unlike in Format: nested archives get rows of their own below
  // their artifact.
  text += csv::Row({"Artifact", "ArtifactVerificationCoverage", "OverallVerificationCoverage", "Details",
                    "VerificationSubject", "Attestations"});
  for (const analyzer::NamedResult& nr : results) {
    const Result& r = nr.result;
    text += csv::Row({nr.name, pct(r.VerificationCoverage), pct(analyzer::CalculateOverallVerificationCoverage(r)),
                      cleanCell(r.Details), r.Subject(), attestationsCell(r.DownloadedAttestations)});
    // Starting at depth 1 sets the first nested level apart from the artifact's unindented row.
    nestedRows(text, r.NestedResults, 1);
  }
  return writeData(out, text);
}

}  // namespace zolva::formatter
