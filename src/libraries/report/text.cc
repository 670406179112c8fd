// The text report for people at a terminal: coverage coloured by
// thresholds, a summary or a detailed walk of the nested results. Texts
// from records are cleaned to one line before they are written.
#include <algorithm>
#include <functional>
#include <map>

#include <fmt/format.h>

#include "base/printable.h"
#include "base/sanitize.h"
#include "frame/style.h"
#include "libraries/report/formatters.h"
#include "libraries/verify/coverage.h"

namespace zolva::formatter {

namespace {

using analyzer::DownloadedAttestation;
using analyzer::NestedResult;
using analyzer::Result;

constexpr int kGreen = 32, kYellow = 33, kRed = 31, kBold = 1;
constexpr std::string_view kSeparator = "--------------------------------------------------------------";

std::string clean(std::string_view s) { return style::SanitizeStripNewlines(s); }

// A text of several lines on lines of its own, the later ones under
// `indent`. A line that says what `skip` says is left out, as the report
// writes that next anyway.
std::string lines(std::string_view text, const std::string& indent, std::string_view skip = {}) {
  std::string out;
  for (const std::string& line : cleanLines(text)) {
    // The first line is kept even when it equals `skip`, so the label before it is not left bare.
    // With `skip` "npm package: a@1", the text "built\nnpm package: a@1" gives "built". An empty
    // `skip` matches nothing, as cleanLines returns no empty line.
    if (!out.empty() && line == skip) continue;
    if (!out.empty()) out += "\n" + indent;
    out += line;
  }
  return out;
}

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

// The colour switch of the process, turned off for a report written without
// colour and put back on every way out.
class ColorSwitch {
 public:
  // With colour wanted, the switch is left as it is, so a process that has already turned colours
  // off still gets a plain report. Otherwise the old function is saved before it is replaced.
  explicit ColorSwitch(bool useColor) : saved_(style::ColorOff()), replaced_(!useColor) {
    if (replaced_) style::ColorOff() = [] { return true; };
  }
  ~ColorSwitch() {
    if (replaced_) style::ColorOff() = saved_;
  }
  // A copy would put the saved function back a second time, perhaps after someone else had changed
  // it.
  ColorSwitch(const ColorSwitch&) = delete;
  ColorSwitch& operator=(const ColorSwitch&) = delete;

 private:
  std::function<bool()> saved_;
  bool replaced_;
};

// The report as it is written: every piece of outside text cleaned, its
// colours its own.
struct Report {
  style::Trusted text;
  // Plain text is cleaned on its way in, so painted pieces must not arrive this way. That is why
  // lines with a coloured part are built with printable::Format and the rest with fmt::format.
  Report& operator+=(std::string_view plain) {
    text += style::Trusted::Cleaned(plain);
    return *this;
  }
  Report& operator+=(const style::Trusted& own) {
    text += own;
    return *this;
  }
};

// Builds one report in `text`: the caller runs either result or multiple and then takes the text.
// The private methods append in reading order, so the order of calls is the layout of the report.
class Writer {
 public:
  explicit Writer(const TextFormatter& f) : f_(f) {}

  // Colour needs both the formatter's flag and the process switch; without either the text comes
  // back unpainted, so callers need not ask.
  style::Trusted paint(int code, const style::Trusted& text) const {
    if (!f_.useColor || style::ColorOff()()) return text;
    return style::Trusted::Painted(style::Sgr().Add({code}), text);
  }
  style::Trusted paint(int code, std::string_view text) const { return paint(code, style::Trusted::Cleaned(text)); }
  // For overall figures: 75 and up is green, 25 up to 75 yellow, below that red.
  int resultColor(double v) const { return v >= 75 ? kGreen : v >= 25 ? kYellow : kRed; }
  // Stricter than resultColor: 99 is still yellow here, and red is left for 0.
  int nestedColor(double v) const { return v >= 100 ? kGreen : v > 0 ? kYellow : kRed; }

  void result(const std::string& name, const Result& r);
  void multiple(const analyzer::NamedResults& results);
  Report text;

 private:
  void attestations(const std::vector<DownloadedAttestation>& list, const std::string& indent);
  void methods(const std::vector<analyzer::VerificationMethod>& list, const std::string& indent);
  void nested(const NestedResult& e, int depth);
  void errors(const Result& r);
  void detailedPart(const Result& r);

  // A reference, so the formatter must outlive the Writer; both Format functions keep the Writer
  // on their own stack.
  const TextFormatter& f_;
};

std::string coordinatesLabel(std::string_view coordinates) {
  if (contains(coordinates, "==")) return "Python package";
  if (coordinates.size() < 2 || coordinates.find('@', 1) == std::string_view::npos) return "Maven artifact";
  return "npm package";
}

// The coordinates as their own line shows them, uncoloured.
std::string coordinatesLine(std::string_view coordinates) {
  // Passed to `lines` as `skip`, so it has to match, character for character, the line a record's
  // details may already hold. It is cleaned because `lines` compares cleaned lines.
  if (coordinates.empty()) return "";
  return coordinatesLabel(coordinates) + ": " + clean(coordinates);
}

// The parts are joined uncleaned; `methods` cleans the finished line.
std::string methodText(const analyzer::VerificationMethod& m) {
  std::string s = fmt::format("{} ({})", m.Type, m.Location);
  if (!m.Details.empty()) s += ": " + m.Details;
  return s;
}

void Writer::attestations(const std::vector<DownloadedAttestation>& list, const std::string& indent) {
  for (const DownloadedAttestation& a : list) {
    text += fmt::format("{}- {}: {}{}\n", indent, clean(a.Kind), clean(a.Path), a.Trusted ? "" : " (unverified)");
  }
}

void Writer::methods(const std::vector<analyzer::VerificationMethod>& list, const std::string& indent) {
  for (const analyzer::VerificationMethod& m : list) {
    text += fmt::format("{}- {}\n", indent, clean(methodText(m)));
    if (!m.Path.empty()) text += fmt::format("{}  Path: {}\n", indent, clean(m.Path));
  }
}

void Writer::errors(const Result& r) {
  if (r.VerificationErrors.empty()) return;
  text += "\nVerification Issues:\n";
  // Groups in the order their type first appears.
  std::vector<std::string> types;
  // The map sorts by type, so `types` keeps the order of first appearance beside it: errors of
  // type b, a, b print as b with two entries, then a with one. The pointers refer into
  // r.VerificationErrors, which stays unchanged meanwhile.
  std::map<std::string, std::vector<const analyzer::VerificationError*>> groups;
  for (const analyzer::VerificationError& e : r.VerificationErrors) {
    auto& group = groups[e.Type];
    // An empty group means operator[] has just created it, so the type is new.
    if (group.empty()) types.push_back(e.Type);
    group.push_back(&e);
  }
  for (const std::string& type : types) {
    std::string heading = type.empty() ? "Unknown" : clean(type);
    // Only an ASCII letter is raised: "hash" becomes "Hash". If cleaning leaves nothing,
    // heading[0] reads the string's terminating null, which fails the range test, so nothing is
    // written.
    if (heading[0] >= 'a' && heading[0] <= 'z') heading[0] = static_cast<char>(heading[0] - 'a' + 'A');
    text += fmt::format("  {} errors:\n", heading);
    for (const analyzer::VerificationError* e : groups[type]) {
      // Further lines of a message line up under its bullet; those of a fix go two spaces deeper.
      text += fmt::format("    - {}: {}\n", clean(e->Path), lines(e->Message, "      "));
      if (!e->Remediation.empty()) text += fmt::format("      Fix: {}\n", lines(e->Remediation, "        "));
    }
  }
}

// Writes one entry and then, by recursion, the entries inside it. Each level adds two spaces,
// which puts the children's bullets in the same column as the "Nested Archives:" heading above
// them.
void Writer::nested(const NestedResult& e, int depth) {
  const std::string indent(2 * depth, ' ');
  text += fmt::format("{}- {}\n", indent, clean(e.Path));
  style::Trusted status;
  // The order of the tests matters. Full coverage wins over Indeterminate, and Indeterminate wins
  // over a partial figure: an entry at 40 that is also Indeterminate reads "Could not be checked",
  // with no percentage.
  if (e.VerificationCoverage >= 100) {
    status = paint(kGreen, "Verified as built from source");
  } else if (e.Indeterminate) {
    status = paint(kYellow, "Could not be checked");
  } else if (e.VerificationCoverage > 0) {
    // The figure is painted by itself first and then sits inside the painted phrase, so it carries
    // its own colour codes. Only values above 0 and below 100 get here, which nestedColor shows in
    // yellow.
    const style::Trusted figure =
        paint(nestedColor(e.VerificationCoverage), fmt::format("{:.2f}%", e.VerificationCoverage));
    status = paint(kYellow, "Partially verified (" + figure + ")");
  } else {
    status = paint(kRed, "Not verified");
  }
  text += printable::Format("{}  Status: {}\n", indent, status);
  // The coordinates have their own line just below, so a details line that repeats them is
  // skipped.
  text += fmt::format("{}  Details: {}\n", indent, lines(e.Details, indent + "    ", coordinatesLine(e.Coordinates)));
  if (!e.Coordinates.empty()) {
    text += printable::Format("{}  {}: {}\n", indent, coordinatesLabel(e.Coordinates),
                              paint(kBold, clean(e.Coordinates)));
  }
  if (!e.VerificationMethods.empty()) {
    text += fmt::format("{}  Verification Methods:\n", indent);
    methods(e.VerificationMethods, indent + "    ");
  }
  if (!e.DownloadedAttestations.empty()) {
    text += fmt::format("{}  Downloaded attestations:\n", indent);
    attestations(e.DownloadedAttestations, indent + "    ");
  }
  if (!e.NestedResults.empty()) {
    text += fmt::format("{}  Nested Archives:\n", indent);
    for (const NestedResult& c : e.NestedResults) nested(c, depth + 1);
  }
}

void Writer::detailedPart(const Result& r) {
  analyzer::ItemCounts c;
  // The artifact counts as an item of its own unless its coverage is an aggregate, or it has
  // nested entries and no coverage itself. At coverage 100 with 2 of 3 nested items verified, the
  // line reads 3 of 4; at coverage 0 with the same entries it reads 2 of 3.
  if (!r.VerificationCoverageIsAggregate && (r.NestedResults.empty() || r.VerificationCoverage > 0)) {
    c.total = 1;
    c.verified = r.VerificationCoverage >= 100 ? 1 : 0;
  }
  const analyzer::ItemCounts below = analyzer::countNestedArtifacts(r.NestedResults);
  c.verified += below.verified;
  c.total += below.total;
  text += fmt::format("Verified packages: {} of {}\n", c.verified, c.total);
  // For an aggregate, `result` has already written the details under the coverage line.
  if (!r.VerificationCoverageIsAggregate) {
    text += fmt::format("Details: {}\n", lines(r.Details, "  ", coordinatesLine(r.Coordinates)));
  }
  if (!r.Coordinates.empty()) {
    text += printable::Format("{}: {}\n", coordinatesLabel(r.Coordinates), paint(kBold, clean(r.Coordinates)));
  }
  if (!r.PrimaryMethod.empty()) text += fmt::format("Primary Verification Method: {}\n", clean(r.PrimaryMethod));
  if (!r.VerificationMethods.empty()) {
    text += "Verification Methods:\n";
    methods(r.VerificationMethods, "  ");
  }
  if (!r.NestedResults.empty()) {
    text += "Nested Archives:\n";
    // Starts at depth 1, as the heading stands at the left margin.
    for (const NestedResult& n : r.NestedResults) nested(n, 1);
  }
}

void Writer::result(const std::string& name, const Result& r) {
  text += fmt::format("Artifact: {}\n", clean(name));
  // The case is recognised by the exact wording of Details, so a change to that sentence where the
  // record is made must be repeated here. Coverage and issues are left out, but the attestations
  // and the detailed part below still run.
  if (r.Details == "No artifacts found in directory") {
    text += "Status: No artifacts found to analyze\n";
  } else {
    // Also chosen by wording: for these Python results the record's own figure is shown, and for
    // the rest it is computed from the whole result.
    const double coverage = contains(r.Details, "Python packages are Zolvane libraries")
                                ? r.VerificationCoverage
                                : analyzer::CalculateOverallVerificationCoverage(r);
    text += printable::Format("Verification Coverage: {}\n",
                              paint(resultColor(coverage), fmt::format("{:.2f}%", coverage)));
    if (r.VerificationCoverageIsAggregate && !r.Details.empty()) text += lines(r.Details, "") + "\n";
    errors(r);
  }
  // In the detailed report each nested entry lists its own attestations further down, so only the
  // record's own belong here.
  const auto list = f_.detailed ? r.DownloadedAttestations : analyzer::CollectDownloadedAttestations(&r);
  if (!list.empty()) {
    text += "Downloaded attestations:\n";
    attestations(list, "  ");
  }
  if (f_.detailed) detailedPart(r);
}

void Writer::multiple(const analyzer::NamedResults& results) {
  const analyzer::Tally t = analyzer::TallyResults(results);
  const double items = t.ItemCoverage();
  const style::Trusted overall = paint(resultColor(items), fmt::format("{:.1f}%", items));
  text += fmt::format("Artifacts analyzed: {}\n", results.size());
  if (!f_.detailed) {
    text += "  ";
    for (size_t i = 0; i < results.size(); ++i) text += (i ? ", " : "") + clean(results[i].name);
    text += "\n";
    bool heading = false;
    for (const analyzer::NamedResult& nr : results) {
      // Only results at full coverage that name a primary method are listed. The heading waits for
      // the first of them, so it never stands over an empty list.
      if (analyzer::CalculateOverallVerificationCoverage(nr.result) < 100 || nr.result.PrimaryMethod.empty()) continue;
      if (!heading) text += "\nVerification Methods:\n";
      heading = true;
      text += fmt::format("  {}: {}\n", clean(nr.name), clean(nr.result.PrimaryMethod));
    }
    // Gathered over all results first, so that they share one heading, or none when there are
    // none.
    std::vector<DownloadedAttestation> joined;
    for (const analyzer::NamedResult& nr : results) {
      for (auto& a : analyzer::CollectDownloadedAttestations(&nr.result)) joined.push_back(std::move(a));
    }
    if (!joined.empty()) {
      text += "Downloaded attestations:\n";
      attestations(joined, "  ");
    }
  }
  text += printable::Format("Overall verification coverage: {}\n", overall);
  std::vector<std::string> lockfiles;
  for (const analyzer::NamedResult& nr : results) {
    if (nr.result.Subject() == analyzer::kSubjectLockfile) lockfiles.push_back(clean(nr.name));
  }
  // Sorted by cleaned name, unlike the artifact list above, which keeps the order of `results`.
  std::sort(lockfiles.begin(), lockfiles.end());
  if (!lockfiles.empty()) {
    std::string joined;
    for (size_t i = 0; i < lockfiles.size(); ++i) joined += (i ? ", " : "") + lockfiles[i];
    text += fmt::format("Declaration coverage (no artifacts examined): {}\n", joined);
  }
  if (f_.verbose) text += fmt::format("({} of {} items built from source)\n", t.items.verified, t.items.total);
  // The short report ends here; its names, methods and attestations were written above. The
  // detailed one goes on with the totals and then every result in full.
  if (!f_.detailed) return;
  text += fmt::format("\nSummary of {} artifacts:\n{}\n", results.size(), kSeparator);
  // Green when all are fully built, red when none is, yellow between. The first test wins when
  // both counts are 0, which gives green.
  const int fullColor = t.fully == t.results ? kGreen : t.fully == 0 ? kRed : kYellow;
  text += printable::Format("Fully built from source by Zolvane: {}/{} ({})\n", t.fully, results.size(),
                      paint(fullColor, fmt::format("{:.1f}%", t.FullyVerifiedPercent())));
  text += fmt::format("Partially built from source by Zolvane: {}\n", t.partially);
  text += fmt::format("Not built from source by Zolvane: {}\n", t.none);
  text += fmt::format("{}\n\n", kSeparator);
  for (size_t i = 0; i < results.size(); ++i) {
    // The separator goes between results only; the one that closes the summary already stands
    // before the first.
    if (i > 0) text += fmt::format("\n{}\n\n", kSeparator);
    result(results[i].name, results[i].result);
  }
}

}  // namespace

Status TextFormatter::Format(printable::Writer out, const std::string& name, const Result& r) {
  // Declared first, so it is destroyed last: the colour switch stays in place while the report is
  // built and while it is written.
  ColorSwitch guard(useColor);
  Writer w(*this);
  w.result(name, r);
  return writeStyled(out, w.text.text);
}

Status TextFormatter::FormatMultiple(printable::Writer out, const analyzer::NamedResults& results) {
  ColorSwitch guard(useColor);
  Writer w(*this);
  w.multiple(results);
  return writeStyled(out, w.text.text);
}

}  // namespace zolva::formatter
