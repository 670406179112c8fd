/*
 * Recognizes a Python environment by its layout. The virtual environment test tries marker files
 * and library folders and stops at the first hit. The site-packages test accepts a telling name at
 * once and otherwise counts metadata folders one level down. Filesystem errors land in error
 * codes, so an unreadable entry is simply no evidence.
 */
#include "libraries/verify/python_env.h"

#include <sys/stat.h>

#include <filesystem>

#include "base/gotext.h"

namespace zolva::analyzer {

namespace {

namespace fs = std::filesystem;

bool statOK(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

bool isInstallerPackage(const std::string& name) {
  for (std::string_view pkg : {"pip", "setuptools", "wheel", "pkg_resources", "distutils", "_distutils_hack"}) {
    // The dash admits versioned names: "pip-23.0.dist-info" counts, "pipdeptree" does not.
    if (name == pkg || gotext::HasPrefix(name, std::string(pkg) + "-")) return true;
  }
  return false;
}

}  // namespace

bool IsPythonVirtualEnv(const std::string& dir) {
  const fs::path root(dir);
  if (statOK(root / "pyvenv.cfg")) return true;
  std::error_code ec;
  for (fs::directory_iterator it(root / "lib", ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (!it->is_directory(type_ec)) continue;
    if (gotext::HasPrefix(it->path().filename().string(), "python") && statOK(it->path() / "site-packages")) {
      return true;
    }
  }
  return statOK(root / "Lib" / "site-packages") || statOK(root / "bin" / "activate") ||
         statOK(root / "Scripts" / "activate.bat");
}

bool IsPythonSitePackagesDir(const std::string& dir) {
  // With its trailing slash "/x/site-packages/" would have an empty filename and miss the name
  // test.
  std::string trimmed = dir;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const fs::path root(trimmed);
  if (root.filename().string().find("site-packages") != std::string::npos) return true;
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  if (ec) return false;
  int metadata = 0;
  bool installer = false;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code type_ec;
    if (!it->is_directory(type_ec)) continue;
    const std::string name = it->path().filename().string();
    if (gotext::HasSuffix(name, ".dist-info") || gotext::HasSuffix(name, ".egg-info")) ++metadata;
    installer = installer || isInstallerPackage(name);
  }
  // One metadata folder needs an installer too; "pip-23.0.dist-info" alone passes, as it counts
  // for both.
  return metadata >= 2 || (metadata >= 1 && installer);
}

}  // namespace zolva::analyzer
