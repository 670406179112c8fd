// Pure helpers of the JavaScript lockfile codecs: Subresource Integrity
// values, npm package names, remediated versions and fallback tarball URLs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "libraries/lockfile/package.h"

namespace re2 {
class RE2;
}

namespace zolva::jslockfile {

// The libraries registry's public host: tarball URLs under it are the ones
// the hash updater may replace with a fallback.
inline constexpr std::string_view kLibrariesRegistryHost = "libraries.zolvane.dev";
// npm's public registry, and Yarn's default host, which serves the same
// packages.
inline constexpr std::string_view kNpmRegistryHost = "registry.npmjs.org";
inline constexpr std::string_view kYarnRegistryHost = "registry.yarnpkg.com";

// The registry remediation suffix of a rebuilt release.
inline constexpr std::string_view kZvrSuffix = "-zvr.";

// The white-space-separated tokens of an SRI value.
std::vector<std::string_view> SRIFields(std::string_view value);
// True when every white-space-separated token of `want` is among those of
// `have`; false when `want` has no token.
bool ContainsSRIHash(std::string_view have, std::string_view want);
// Every token is sha256/384/512, "-", padded or unpadded standard base64 of
// a digest of the algorithm's length; false for no token.
bool ValidSRIHash(std::string_view value);
// 40 lower-case hexadecimal digits.
bool ValidShasum(std::string_view shasum);
// 1 to 214 bytes, an optional "@scope/" then a name of letters, digits,
// ".", "_", "-"; the part after the "/" is neither "." nor "..".
bool ValidNpmPackageName(std::string_view name);
// "@scope" in lower case for a scoped name, else empty.
std::string PackageScope(std::string_view name);
// registry (without trailing "/") + "/" + name + "/-/" + base name + "-" +
// version + ".tgz"; false for an invalid name.
std::pair<std::string, bool> FallbackTarballURL(std::string_view registry, std::string_view name,
                                                std::string_view version);
// An https URL to the libraries registry host (however spelt, as
// SameHost reads it) whose path starts "/javascript/" or
// "/javascript-upstream/".
bool IsZvrTarballURL(std::string_view url);

// Why a reference that stands where a registry version would (an npm v1
// dependency's version, a Yarn descriptor's range) names no registry
// package: "git dependency", "local file", "linked folder", "local folder",
// "remote tarball" and so on. Callers pass only references that are no
// registry version or range.
std::string LocalReferenceReason(std::string_view reference);
// Why an entry comes from no registry at all (its LocalSource, or a git,
// file, link or path tarball URL); empty for an entry from some registry,
// whichever host that is.
std::string LocalSourceReason(const Package& p);
// True when an npm lockfile version is a source (a "file:", "link:", git or
// tarball reference) rather than a registry version.
bool IsNpmSourceVersion(std::string_view version);

struct ZVRVersion {
  std::string base;
  int64_t sequence = 0;
};
// A remediated release: a strict semantic version ending in "-zvr.N", N >= 1,
// without build metadata.
Result<ZVRVersion> ParseZVRVersion(std::string_view version);

// The line patterns of the Yarn codecs, compiled on first use and shared
// read-only afterwards.
const re2::RE2& YarnEntryNamePattern();         // ^"?(@?[^@"]+)@
const re2::RE2& YarnVersionLinePattern();       // ^  version\s+"([^"]+)"
const re2::RE2& YarnIntegrityLinePattern();     // ^  integrity\s+(\S+)
// ^  resolved\s+("[^"]+"|[^\s"]+): Yarn writes a tarball path that needs no
// quotes (an offline-mirror or local tarball) bare.
const re2::RE2& YarnResolvedLinePattern();
const re2::RE2& YarnShorthandReferencePattern();  // owner/repo with an optional "#" part

}  // namespace zolva::jslockfile
