// Where releases are published: the release download endpoint and the code
// host's raw-file endpoint with the package-manager formula (fallback of the
// latest-version lookup). Tests point them elsewhere with the environment
// variables ZOLVA_RELEASE_URL and ZOLVA_RAW_CONTENT_URL; the release signer
// with ZOLVA_RELEASE_SIGNER_ISSUER and ZOLVA_RELEASE_SIGNER_SAN.
#pragma once

namespace zolva::endpoints {

inline constexpr char kReleaseDownload[] = "https://dl.zolvane.dev";
inline constexpr char kReleaseDownloadEnv[] = "ZOLVA_RELEASE_URL";
inline constexpr char kCodeHostRaw[] = "https://raw.githubusercontent.com";
inline constexpr char kCodeHostRawEnv[] = "ZOLVA_RAW_CONTENT_URL";
// The maker's organisation on the code host (its homebrew-tap repository).
inline constexpr char kMakerOrganisation[] = "zolvane";

// One release's build for one platform below the download endpoint
// ({version} as "0.2.388", {os} and {arch} as "linux" and "amd64"), and its
// Sigstore bundle beside it.
inline constexpr char kReleaseArtifactPath[] = "/zolva/{version}/zolva-{os}-{arch}";
inline constexpr char kReleaseBundleSuffix[] = ".sigstore.json";

// Who signs releases: the certificate identity of the maker's release
// workflow (the subject is a pattern: one workflow, any release tag).
inline constexpr char kReleaseSignerIssuer[] = "https://token.actions.githubusercontent.com";
inline constexpr char kReleaseSignerIssuerEnv[] = "ZOLVA_RELEASE_SIGNER_ISSUER";
inline constexpr char kReleaseSignerSAN[] =
    "^https://github\\.com/zolvane/zolva/\\.github/workflows/release\\.ya?ml@refs/tags/v[0-9]+\\.[0-9]+\\.[0-9]+$";
inline constexpr char kReleaseSignerSANEnv[] = "ZOLVA_RELEASE_SIGNER_SAN";

}  // namespace zolva::endpoints
