// The distributions installed in a site-packages directory, as their
// .dist-info directories name them.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"

namespace zolva::analyzer {

class Analyzer;

struct PythonPackageInfo {
  std::string Name, Version;
};

std::string findSitePackagesInVenv(const std::string& venv);
bool shouldSkipVendoredPackage(const std::string& path);
zolva::Result<std::vector<PythonPackageInfo>> listPythonPackagesInSitePackages(Analyzer& a, const std::string& dir);

}  // namespace zolva::analyzer
