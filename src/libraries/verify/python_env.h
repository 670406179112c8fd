// Whether a directory is an installed Python environment: a virtual
// environment or a site-packages directory. Both look only at names and at
// the presence of entries and never fail.
#pragma once

#include <string>

namespace zolva::analyzer {

bool IsPythonVirtualEnv(const std::string& dir);
bool IsPythonSitePackagesDir(const std::string& dir);

}  // namespace zolva::analyzer
