/*
 * Converts the assessed candidates, findings, skipped packages and plan of a run into flat string
 * rows, and renders a filled Report as terminal text or as a JSON document. The converters run
 * first and the caller gathers their rows into a Report; both renderers only read it. Strings stay
 * raw in the rows and in the JSON, and are cleaned where the text is put together. Some rows carry
 * fixed words, such as the classification, that the text renderer compares again, so both ends
 * must change together.
 */
#include "libraries/jsremediate/report.h"

#include <algorithm>
#include <map>
#include <ostream>

#include <fmt/format.h>

#include "base/confined_dir.h"
#include "base/gotext.h"
#include "base/printable.h"
#include "base/sanitize.h"
#include "frame/style.h"
#include "libraries/jsremediate/assess.h"

namespace zolva::jsremediate {

namespace {

// Caps the rows of the text report only: with 12 findings it prints 10 and then "... and 2 more".
// The JSON document carries them all.
constexpr size_t kFindingLines = 10;
constexpr size_t kSkippedLines = 5;

// Newlines go too, so that a name or version from a lockfile or feed can't begin a report line of
// its own.
std::string clean(std::string_view s) { return style::SanitizeStripNewlines(s); }
style::Trusted bold(std::string_view s) { return style::New({style::Bold()}).Paint(s); }
// The colour is a terminal palette number passed as text; the wrappers below use 1 for red, 2 for
// green and 3 for yellow.
style::Trusted colored(std::string_view s, const char* color) { return style::New({style::FG(color)}).Paint(s); }
style::Trusted green(std::string_view s) { return colored(s, "2"); }
style::Trusted red(std::string_view s) { return colored(s, "1"); }
style::Trusted yellow(std::string_view s) { return colored(s, "3"); }

// Only exactly 1 takes the singular, so 0 reads "0 packages" and 1 reads "1 package".
std::string counted(size_t n, std::string_view one, std::string_view many) {
  return fmt::format("{} {}", n, n == 1 ? one : many);
}

// A path that can't be expressed below the root is shown as it was given instead of failing the
// report.
std::string relativeToRoot(const std::string& root, const std::string& path) {
  Result<std::string> rel = files::RelativeBelow(root, path);
  return rel.ok() ? *rel : path;
}

// Prints the full count first and then the capped rows, so the headline stays right however many
// rows are cut.
void printFindings(style::Trusted& out, const Report& r) {
  if (r.Findings.empty()) {
    out += printable::Format("Vulnerabilities: {}\n", green("none cited by the OpenVEX feed"));
    return;
  }
  out += printable::Format("Vulnerabilities: {} cited by the OpenVEX feed\n",
                     red(counted(r.Findings.size(), "vulnerability", "vulnerabilities")));
  for (size_t i = 0; i < r.Findings.size() && i < kFindingLines; ++i) {
    const ReportFinding& f = r.Findings[i];
    // The advice grows in steps and can end as "fixed in 1.2.3 (backport), which this registry
    // does not publish; roll-forward option: 2.0.0".
    std::string advice = fmt::format("fixed in {} (backport)", clean(f.FixedVersion));
    // This word must match what RecommendationText yields for that case, since ReportFindings
    // stores the text and not the enum. A changed spelling there would drop the remark without an
    // error.
    if (f.Recommendation == "backport-unavailable") advice += ", which this registry does not publish";
    if (!f.RollForwardVersion.empty()) advice += "; roll-forward option: " + clean(f.RollForwardVersion);
    out += printable::Format("  {} {}  {}  {}\n", ReportDisplayName(f.Package, f.RegistryName),
                             clean(f.CurrentVersion), bold(clean(f.Vulnerability)), advice);
  }
  if (r.Findings.size() > kFindingLines)
    out += printable::Format("  ... and {} more\n", r.Findings.size() - kFindingLines);
}

// Prints nothing at all when no package was skipped; otherwise a total, a tally by reason and the
// first few rows.
void printSkipped(style::Trusted& out, const Report& r) {
  if (r.Skipped.empty()) return;
  // The map sorts the reasons, so the same skips give the same summary line whatever order they
  // came in. Two skips for one reason and one for another read as "3 packages (2 first reason, 1
  // second reason)".
  std::map<std::string, int> byReason;
  for (const auto& s : r.Skipped) ++byReason[s.Reason];
  std::vector<std::string> reasons;
  for (const auto& [reason, n] : byReason) reasons.push_back(fmt::format("{} {}", n, reason));
  out += printable::Format("Not checked: {} ({})\n", yellow(counted(r.Skipped.size(), "package", "packages")),
                     gotext::Join(reasons, ", "));
  for (size_t i = 0; i < r.Skipped.size() && i < kSkippedLines; ++i)
    out += printable::Format("  {}  {}  {}\n", clean(r.Skipped[i].Package), clean(r.Skipped[i].Version),
                             r.Skipped[i].Reason);
  if (r.Skipped.size() > kSkippedLines)
    out += printable::Format("  ... and {} more\n", r.Skipped.size() - kSkippedLines);
}

}  // namespace

// Reduces each vulnerability to its ID and the verdict to one of two words, "vulnerable" or
// "rebuild". ReportText tests for the first of them.
std::vector<ReportItem> ReportItems(const std::vector<AssessedCandidate>& kept) {
  std::vector<ReportItem> out;
  for (const auto& a : kept) {
    const Candidate& c = a.Candidate;
    // The values are matched to the members by position, and the first eight are all strings. A
    // swapped pair would still compile and put, say, the base version under the current one.
    ReportItem item{c.PackageName,       c.RegistryName,    c.CurrentVersion,   c.BaseVersion,
                    c.RemediatedVersion, c.TargetIntegrity, c.TargetTarballURL, a.Vulnerable() ? "vulnerable" : "rebuild",
                    {}};
    for (const auto& v : a.Vulnerabilities) item.Vulnerabilities.push_back(v.ID);
    out.push_back(std::move(item));
  }
  return out;
}

// Also filled by position, in the order ReportFinding declares its members; the aliases sit
// between the vulnerability's ID and the fixed version.
std::vector<ReportFinding> ReportFindings(const std::vector<Finding>& findings) {
  std::vector<ReportFinding> out;
  for (const auto& f : findings)
    out.push_back({f.PackageName, f.RegistryName, f.CurrentVersion, f.Vulnerability.ID, f.Vulnerability.Aliases,
                   f.FixedVersion, f.RollForwardVersion, std::string(RecommendationText(f.Recommendation))});
  return out;
}

std::vector<ReportSkip> ReportSkips(const std::vector<jslockfile::SkippedPackage>& skipped) {
  std::vector<ReportSkip> out;
  for (const auto& s : skipped)
    out.push_back({s.Package.Name, s.Package.Version, std::string(jslockfile::SkipReasonText(s.Reason))});
  // Versions compare as plain text, so "10.0.0" sorts before "9.0.0". The sort is stable: entries
  // with the same name and version keep the order they were skipped in.
  std::stable_sort(out.begin(), out.end(), [](const ReportSkip& a, const ReportSkip& b) {
    return a.Package != b.Package ? a.Package < b.Package : a.Version < b.Version;
  });
  return out;
}

std::vector<ReportFileChange> ReportFileChanges(const std::string& root, const Plan& plan) {
  std::vector<ReportFileChange> out;
  // The action depends on whether Before is present, not on whether it has text: a file that
  // existed but was empty counts as an update.
  for (const auto& c : plan.Changes) out.push_back({relativeToRoot(root, c.Path), c.Before ? "update" : "create"});
  // The lockfile isn't among the plan's changes compared here; it is listed as an update whenever
  // its path is known.
  if (!plan.Detection.LockfilePath.empty())
    out.push_back({relativeToRoot(root, plan.Detection.LockfilePath), "update"});
  return out;
}

// An empty registry name means it is the same as the lockfile name. An alias "foo" for the package
// "bar" shows as "foo (npm: bar)". The raw names are compared, and only the shown ones are
// cleaned.
std::string ReportDisplayName(const std::string& name, const std::string& registryName) {
  std::string out = clean(name);
  if (!registryName.empty() && registryName != name) out += " (npm: " + clean(registryName) + ")";
  return out;
}

// The ending depends on three things in turn: whether there is anything to offer, whether it was
// applied, and whether this is a check.
style::Trusted ReportText(const Report& r, bool check) {
  style::Trusted out;
  std::string manager = clean(r.PackageManager);
  // The variant is added only where it says more than the manager's name: "yarn" with
  // "yarn-classic" gives "yarn (yarn-classic)", while "npm" with "npm" stays "npm".
  if (!r.Variant.empty() && r.Variant != r.PackageManager) manager += " (" + clean(r.Variant) + ")";
  out += printable::Format("Package manager: {} {}\n", bold(manager), clean(r.ManagerVersion));
  printFindings(out, r);
  if (!r.Remediations.empty()) {
    out += printable::Format("Remediations: {} available\n", bold(std::to_string(r.Remediations.size())));
    for (const ReportItem& item : r.Remediations) {
      std::vector<std::string> ids;
      for (const auto& id : item.Vulnerabilities) ids.push_back(clean(id));
      const std::string note =
          item.Classification == "vulnerable" ? "fixes " + gotext::Join(ids, ", ") : "rebuild, no vulnerability cited";
      out += printable::Format("  {}  {} -> {}  ({})\n", ReportDisplayName(item.Package, item.RegistryName),
                         clean(item.CurrentVersion), green(clean(item.RemediatedVersion)), note);
    }
    printSkipped(out, r);
    // The same list serves a dry run and a written one; only the label changes with Applied.
    if (!r.Changes.empty()) {
      std::vector<std::string> paths;
      for (const auto& c : r.Changes) paths.push_back(clean(c.Path));
      out += printable::Format("{}: {}\n", r.Applied ? "Changes written" : "Changes to write",
                               gotext::Join(paths, ", "));
    }
    // Applied is tested before check, so a run that has written its changes ends with OK even when
    // check is set.
    if (r.Applied)
      out += printable::Format(
          "\n{} Lockfile synchronized. Run your install command to materialize the remediated packages.\n",
          green("OK:"));
    else if (check)
      out += printable::Format(
          "\n{} Remediations are available but not adopted. Run 'zolva libraries remediate --apply' to adopt them.\n",
          yellow("FAIL:"));
    else
      out += "\n(plan only - no changes written) Re-run with --apply to write them.\n";
  } else {
    // With nothing to offer, neither the changes nor a plan or failure line is printed, even when
    // check is set.
    out += printable::Format("Remediations: {}\n", green("none available"));
    printSkipped(out, r);
    // Findings without a single remediation would look contradictory, so the note explains how
    // both can be true.
    if (!r.Findings.empty())
      out += printable::Format(
          "\n{} The feed publishes a rebuild for the vulnerabilities above, but the configured registry does not offer "
          "it.\n",
          yellow("NOTE:"));
  }
  return out;
}

// Strings go in uncleaned and the lists uncut, unlike in the text report, so a consumer that
// prints them has to clean them itself.
JSONValue ReportJSON(const Report& r) {
  // Starting from Array() makes an empty list come out as an array, so a reader can loop over it
  // without a check.
  JSONValue remediations = JSONValue::Array(), findings = JSONValue::Array(), changes = JSONValue::Array(),
            skipped = JSONValue::Array();
  for (const auto& i : r.Remediations)
    remediations.push_back(JSONValue::Object({{"package", i.Package},
                                              {"registryName", i.RegistryName},
                                              {"currentVersion", i.CurrentVersion},
                                              {"baseVersion", i.BaseVersion},
                                              {"remediatedVersion", i.RemediatedVersion},
                                              {"integrity", i.Integrity},
                                              {"tarballURL", i.TarballURL},
                                              {"classification", i.Classification},
                                              {"vulnerabilities", i.Vulnerabilities}}));
  for (const auto& f : r.Findings)
    findings.push_back(JSONValue::Object({{"package", f.Package},
                                          {"registryName", f.RegistryName},
                                          {"currentVersion", f.CurrentVersion},
                                          {"vulnerability", f.Vulnerability},
                                          {"aliases", f.Aliases},
                                          {"fixedVersion", f.FixedVersion},
                                          {"rollForwardVersion", f.RollForwardVersion},
                                          {"recommendation", f.Recommendation}}));
  for (const auto& c : r.Changes) changes.push_back(JSONValue::Object({{"path", c.Path}, {"action", c.Action}}));
  for (const auto& s : r.Skipped)
    skipped.push_back(JSONValue::Object({{"package", s.Package}, {"version", s.Version}, {"reason", s.Reason}}));
  JSONValue doc;
  doc["root"] = r.Root;
  doc["packageManager"] = r.PackageManager;
  doc["variant"] = r.Variant;
  doc["managerVersion"] = r.ManagerVersion;
  doc["lockfile"] = r.Lockfile;
  doc["mode"] = r.Mode;
  // The three counts are taken from the lists themselves, so they can't disagree with the rows in
  // the same document.
  doc["remediationsAvailable"] = r.Remediations.size();
  doc["vulnerabilitiesFound"] = r.Findings.size();
  doc["applied"] = r.Applied;
  doc["remediations"] = remediations;
  doc["findings"] = findings;
  doc["changes"] = changes;
  doc["packagesSkipped"] = r.Skipped.size();
  doc["skipped"] = skipped;
  return doc;
}

}  // namespace zolva::jsremediate
