// Python wheels: names by PEP 427 and the name and version in a wheel's
// METADATA.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"

namespace zolva::analyzer {

inline constexpr int64_t kEmbeddedSBOMLimit = 128LL << 20;

bool isValidWheelFilename(std::string_view base);
// Name and version from a wheel's file name (or a URL's last segment); both
// empty when it is no valid wheel name.
std::pair<std::string, std::string> extractPythonPackageInfo(std::string_view path_or_url);
// "Name: " and "Version: " of the headers before the first empty line.
zolva::Result<std::pair<std::string, std::string>> parseMetadataFile(std::string_view text);
zolva::Result<std::pair<std::string, std::string>> extractPythonPackageInfoFromWheel(const std::string& path);
// The SBOM of the wheel's own top-level .dist-info folder; "" when absent.
zolva::Result<std::string> extractEmbeddedWheelSBOM(const std::string& path);

}  // namespace zolva::analyzer
