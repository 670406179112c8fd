/*
 * Registers the flags of the package listing, the package count and the malware blocklist listing,
 * each on its own record. Help texts that name the ecosystems are filled in from the shared
 * ecosystem table while the flags are being registered, so they follow that table without edits
 * here. The count and the package listing insist on an ecosystem; the blocklist listing treats an
 * empty one as no filter.
 */
#include "commands/options/libraries_packages.h"

#include <fmt/format.h>

#include "libraries/ecosystem_table/libraries_ecosystems.h"

namespace zolva::options {

namespace {

// The help text is itself the format string, known only at run time, hence fmt::runtime. It needs
// one {} where the ecosystem names go; a literal brace must be doubled, or fmt throws while the
// flags are being registered.
std::string withEcosystems(std::string_view help) {
  return fmt::format(fmt::runtime(help), libraries::LibraryEcosystemsText());
}

}  // namespace

void LibraryPackagesListOption::AddFlags(cli::Command& cmd) {
  auto& f = cmd.LocalFlags();
  f.StringVar(&Ecosystem, "ecosystem", "", "", withEcosystems("The ecosystem to list packages for ({})."));
  cmd.MarkFlagRequired("ecosystem");
  f.StringVar(&Query, "query", "", "",
              "A search string to filter packages by name. If empty, all packages in the ecosystem are returned.");
  f.BoolVar(&Remediated, "remediated", "", false, "Only return remediated packages.");
  f.BoolVar(&Upstream, "upstream", "", false,
            "Also include upstream-registry packages. By default only Zolvane-built packages are listed.");
  // Bounded below only: 1 is the smallest value in range, and a large value just means more pages
  // are fetched.
  cli::InRange(f.IntVar(&Limit, "limit", "", 50,
                        "The maximum number of packages to return; results are paginated automatically up to this "
                        "limit."),
               1, cli::kNoMaximum);
}

void LibraryPackagesCountOption::AddFlags(cli::Command& cmd) {
  cmd.LocalFlags().StringVar(&Ecosystem, "ecosystem", "", "",
                             withEcosystems("The ecosystem to count packages for ({})."));
  cmd.MarkFlagRequired("ecosystem");
}

void LibraryPackagesMalwareOption::AddFlags(cli::Command& cmd) {
  auto& f = cmd.LocalFlags();
  f.StringVar(&Ecosystem, "ecosystem", "", "",
              withEcosystems("Only show blocklist entries for this ecosystem ({}). If empty, all ecosystems are "
                             "returned."));
  f.StringVar(&Package, "package", "", "", "Only show entries whose package name matches (exact).");
  f.StringVar(&Version, "version", "", "", "Only show entries matching this version. Requires --package.");
  // Since and Before stay unparsed text here. Together they describe a half-open range: an entry
  // blocked exactly at --since is in, one blocked exactly at --before is out.
  f.StringVar(&Since, "since", "", "",
              "Only show entries blocked at or after this RFC3339 time (e.g. 2026-05-01T00:00:00Z).");
  f.StringVar(&Before, "before", "", "",
              "Only show entries blocked strictly before this RFC3339 time. Combine with --since to query a "
              "bounded range.");
  f.StringVar(&Sort, "sort", "", "",
              "Comma-separated keys to sort by, ascending, in precedence order (e.g. package,version). Keys: "
              "blocked, package, version (blocked is oldest-first; version is semver-aware). Defaults to "
              "newest-blocked first.");
  f.IntVar(&Limit, "limit", "", 50,
           "The maximum number of entries to return; results are paginated automatically up to this limit.");
  f.BoolVar(&ExitCode, "exit-code", "", false,
            "Exit with a non-zero status if any entries match, so the command can be used as a CI gate.");
}

}  // namespace zolva::options
