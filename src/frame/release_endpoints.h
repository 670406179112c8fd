// Where releases are published: the release download endpoint and the code
// host's raw-file endpoint with the package-manager formula (fallback of the
// latest-version lookup). Tests point them elsewhere with the environment
// variables ZOLVA_RELEASE_URL and ZOLVA_RAW_CONTENT_URL.
#pragma once

namespace zolva::endpoints {

inline constexpr char kReleaseDownload[] = "https://dl.zolvane.dev";
inline constexpr char kReleaseDownloadEnv[] = "ZOLVA_RELEASE_URL";
inline constexpr char kCodeHostRaw[] = "https://raw.githubusercontent.com";
inline constexpr char kCodeHostRawEnv[] = "ZOLVA_RAW_CONTENT_URL";
// The maker's organisation on the code host (its homebrew-tap repository).
inline constexpr char kMakerOrganisation[] = "zolvane";

}  // namespace zolva::endpoints
