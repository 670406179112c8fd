// The production signer of published skills: the platform token issuer
// that names each organization's SKILLS service principal, and the
// signing bindings of the platform's own two organizations (built in, so
// verifying their skills needs no sign-in).
#pragma once

#include "frame/endpoints.h"

namespace zolva::endpoints {

inline constexpr char kProdSigningIssuer[] = "https://issuer.zolvane.dev";

inline constexpr char kPublicSkillsBinding[] = "8c1e7f2a9b3d4c5e6f708192a3b4c5d6e7f80912/4a5b6c7d8e9f0a1b";
inline constexpr char kZolvaneSkillsBinding[] = "3f9a1c7e5b2d4f6a8c0e1b3d5f7a9c2e4b6d8f01/7c8d9e0f1a2b3c4d";

}  // namespace zolva::endpoints
