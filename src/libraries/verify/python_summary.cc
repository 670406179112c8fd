/*
 * Runs the standard analysis of a site-packages folder, then tries to account for the listed
 * packages it left unverified, first through the SBOM database and then through a check on the
 * package's own folder. Each listed package ends in one group of a PythonVerificationSummary, and
 * the newly verified ones also become nested results of the returned Result. Summaries of several
 * folders are merged without duplicates and formatted as one text for the log. The groups hold
 * copies, so the merged and printed forms do not depend on the Result staying alive.
 */
#include "libraries/verify/python_summary.h"

#include <filesystem>
#include <set>

#include "libraries/verify/analyzer.h"
#include "libraries/verify/python_packages.h"

namespace zolva::analyzer {

namespace {

namespace fs = std::filesystem;

// The SBOM file named between the last parentheses, or the whole text.
std::string sbomFileOf(const std::string& details) {
  // Both searches run from the end, so earlier parentheses in the text are ignored. For "x
  // (a.json)" open is 2 and close is 9, and the six characters between them give "a.json".
  // Missing, reversed or empty parentheses return the text unchanged.
  const size_t open = details.find_last_of('(');
  const size_t close = details.find_last_of(')');
  if (open == std::string::npos || close == std::string::npos || close <= open + 1) return details;
  return details.substr(open + 1, close - open - 1);
}

// A name may appear first with coverage 0, and such entries are passed over. The pointer leads
// into r.NestedResults and must not be used after that vector grows.
const NestedResult* firstVerified(const Result& r, const std::string& path) {
  for (const NestedResult& n : r.NestedResults) {
    if (n.Path == path && n.VerificationCoverage > 0) return &n;
  }
  return nullptr;
}

NestedResult summaryNested(const PythonPackageInfo& p, const std::string& detail, const std::string& method) {
  NestedResult n;
  n.Path = p.Name;
  n.VerificationCoverage = 100;
  n.Details = detail;
  n.Coordinates = p.Name + "==" + p.Version;
  n.VerificationMethod = method;
  return n;
}

}  // namespace

// One set of keys serves all groups and all summaries, so the order of the take calls is the order
// of precedence. A package that is unverified in the first summary and signed in the second stays
// under unverified, because the whole first summary is taken before the second.
MergedPythonSummary MergePythonSummaries(const std::vector<PythonVerificationSummary>& summaries) {
  MergedPythonSummary m;
  std::set<std::string> seen;
  auto take = [&](const std::vector<PythonPackageResult>& from, std::vector<PythonPackageResult>& into) {
    for (const PythonPackageResult& p : from) {
      if (seen.insert(p.Name + "-" + p.Version).second) into.push_back(p);
    }
  };
  for (const PythonVerificationSummary& s : summaries) {
    take(s.SignatureVerifiedPackages, m.signature);
    take(s.SBOMDatabasePackages, m.sbomDatabase);
    take(s.PerPackageSBOMPackages, m.perPackage);
    take(s.BundledDependencyPackages, m.bundled);
    take(s.UnverifiedPackagesList, m.unverified);
  }
  return m;
}

std::string FormatPythonVerificationSummary(const std::vector<PythonVerificationSummary>& summaries) {
  const MergedPythonSummary m = MergePythonSummaries(summaries);
  // The counts come from the merged groups rather than from the summaries' own totals, which would
  // count a package twice when two folders hold it.
  const int total = m.total(), verified = m.verified(), unverified = total - verified;
  // Leaves before the divisions by total below; the empty text tells logPythonVerificationSummary
  // to print nothing.
  if (total == 0) return "";
  const std::string rule(60, '=');
  std::string out = fmt::format("\n{}\nPython Package Verification Summary\n{}\n", rule, rule);
  if (verified > 0) {
    out += fmt::format("✅ Verified ({:.1f}% - {}/{} packages):\n", 100.0 * verified / total, verified, total);
    struct Group {
      const char* heading;
      // Refers to a vector inside m, so m must outlive the array.
      const std::vector<PythonPackageResult>& list;
      bool fileOnly;
    } groups[] = {{"  🔒 Signature Verified ({} packages):\n", m.signature, false},
                  {"  📁 SBOM Database ({} packages):\n", m.sbomDatabase, true},
                  {"  📋 Per-Package SBOMs ({} packages):\n", m.perPackage, false},
                  {"  📦 Bundled Dependencies ({} packages):\n", m.bundled, false}};
    for (const Group& g : groups) {
      if (g.list.empty()) continue;
      // The heading is picked at run time, so fmt cannot check it while compiling; a heading needs
      // one placeholder, for the count.
      out += fmt::format(fmt::runtime(g.heading), g.list.size());
      for (const PythonPackageResult& p : g.list) {
        out += fmt::format("    • {} {} → {}\n", p.Name, p.Version, g.fileOnly ? sbomFileOf(p.Details) : p.Details);
      }
    }
  }
  if (unverified > 0) {
    if (verified > 0) out += "\n";
    out += fmt::format("❌ Unverified ({:.1f}% - {}/{} packages):\n", 100.0 * unverified / total, unverified, total);
    for (size_t i = 0; i < m.unverified.size() && i < 10; ++i) {
      const PythonPackageResult& p = m.unverified[i];
      out += fmt::format("  • {} {} ({})\n", p.Name, p.Version, p.Details);
    }
    // The eleventh entry's details speak for the rest, which suits the single text the analysis
    // below gives its unverified packages. With 13 of them, ten are listed and this line says 3
    // more.
    if (m.unverified.size() > 10) {
      out += fmt::format("  ... and {} more packages ({})\n", m.unverified.size() - 10, m.unverified[10].Details);
    }
  }
  out += rule + "\n";
  return out;
}

void Analyzer::logPythonVerificationSummary(const std::vector<PythonVerificationSummary>& summaries) {
  if (std::string text = FormatPythonVerificationSummary(summaries); !text.empty()) printf(std::string_view(text));
}

std::pair<Result, PythonVerificationSummary> Analyzer::analyzePythonSitePackagesWithSummary(const Context& ctx,
                                                                                          const std::string& dir,
                                                                                          const std::string& root) {
  Analysis first = analyzePythonSitePackages(ctx, dir);
  Result r;
  // A failed first analysis does not end the work: r then has no nested results, so every package
  // goes through the two later checks.
  if (first.err || !first.result) {
    if (verbose_) printf("Warning: Standard Python analysis failed: {}\n", first.err ? first.err.Message() : "no result");
    r.Details = "Python packages analysis";
  } else {
    r = std::move(*first.result);
  }
  PythonVerificationSummary s;
  auto pkgs = listPythonPackagesInSitePackages(*this, dir);
  // Only Details is overwritten here; the rest of the first analysis stays in r, and the summary
  // goes back with zero counts.
  if (!pkgs.ok()) {
    r.Details = fmt::format("Failed to list packages: {}", pkgs.error().Message());
    return {std::move(r), std::move(s)};
  }
  // Returning here also keeps the division by TotalPackages below from meeting zero.
  if (pkgs->empty()) {
    r.Details = "No Python packages found";
    return {std::move(r), std::move(s)};
  }
  // Nested results are matched to packages by a Path equal to the package's Name. The set folds
  // repeated paths, so verified starts as a count of distinct names.
  std::set<std::string> already;
  for (const NestedResult& n : r.NestedResults) {
    if (n.VerificationCoverage > 0) already.insert(n.Path);
  }
  int verified = static_cast<int>(already.size());
  if (verbose_) {
    printf("Found {} Python packages total, {} already verified by standard methods\n", pkgs->size(), verified);
  }
  std::vector<NestedResult> added;
  for (const PythonPackageInfo& p : *pkgs) {
    // These packages are already counted in verified, so this branch does not raise it. The method
    // text picks the group, and anything but the two texts tested falls to the bundled group.
    if (const NestedResult* n = already.count(p.Name) ? firstVerified(r, p.Name) : nullptr) {
      PythonPackageResult e{p.Name, p.Version, true, n->VerificationMethod, n->Details, dir};
      if (n->VerificationMethod == "signature") {
        s.SignatureVerifiedPackages.push_back(std::move(e));
      } else if (n->VerificationMethod == "per-package SBOM") {
        s.PerPackageSBOMPackages.push_back(std::move(e));
      } else {
        s.BundledDependencyPackages.push_back(std::move(e));
      }
      continue;
    }
    // The file check runs only when the database has no answer. A hit in either raises verified
    // and queues a nested result, which keeps the summary's count and r in step.
    if (std::optional<std::string> d = checkSBOMDatabaseVerification(p.Name, p.Version, root)) {
      s.SBOMDatabasePackages.push_back({p.Name, p.Version, true, "sbom-database", *d, dir});
      added.push_back(summaryNested(p, *d, "sbom-database"));
      ++verified;
    } else if (std::optional<std::string> f =
                   checkPackageFileVerification(p.Name, p.Version, (fs::path(dir) / p.Name).string(), root)) {
      s.BundledDependencyPackages.push_back({p.Name, p.Version, true, "bundled-dependency", *f, dir});
      added.push_back(summaryNested(p, *f, "bundled-dependency"));
      ++verified;
    } else {
      s.UnverifiedPackagesList.push_back({p.Name, p.Version, false, "none", "not found in SBOM database", dir});
    }
  }
  for (NestedResult& n : added) r.NestedResults.push_back(std::move(n));
  s.TotalPackages = static_cast<int>(pkgs->size());
  s.VerifiedPackages = verified;
  s.UnverifiedPackages = s.TotalPackages - verified;
  // Replaces the coverage the first analysis set. With 3 of 4 packages verified it is 75.0, and
  // Details ends in "(3/4)".
  s.VerificationCoverage = 100.0 * verified / s.TotalPackages;
  r.VerificationCoverage = s.VerificationCoverage;
  r.Details = s.VerificationCoverage > 0 ? fmt::format("{:.1f}% of Python packages verified as built from source ({}/{})",
                                                       s.VerificationCoverage, verified, s.TotalPackages)
                                         : fmt::format("No Python packages verified as built from source (0/{})", s.TotalPackages);
  return {std::move(r), std::move(s)};
}

}  // namespace zolva::analyzer
