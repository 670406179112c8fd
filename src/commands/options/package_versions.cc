/*
 * Ties the version listing's four switches to their fields; all are off by default, and no
 * exclusions are registered, so they can be given together.
 */
#include "commands/options/package_versions.h"

namespace zolva::options {

void ListPackageVersionsOptions::AddFlags(cli::Command& cmd) {
  auto& f = cmd.LocalFlags();
  f.BoolVar(&Active, "show-active", "", false, "Show only active versions.");
  f.BoolVar(&EOL, "show-eol", "", false, "Show only EOL versions.");
  f.BoolVar(&FIPS, "show-fips", "", false, "Show only FIPS versions.");
  f.BoolVar(&IncludeInactive, "include-inactive", "", false,
            "Include only packages within the EOL grace period end date. No end date is considered inclusive.");
}

}  // namespace zolva::options
