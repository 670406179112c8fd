// What an identity tells about itself at sign-up (the onboarding answers
// and the updates opt-in), on the first-generation events Identities
// service over the facade's API connection. Remote errors come back
// unchanged.
#pragma once

#include <string>

#include "base/context.h"
#include "base/result.h"

namespace zolva::platform::facade {

class Clients;

struct OnboardingQuestions {
  std::string CompanyName, JobTitle, Product;
  bool SelfServe = false;
};

struct IdentityMetadata {
  OnboardingQuestions Onboarding;
  bool UpdatesOptIn = false;
};

// Stores the calling identity's metadata.
Status UpdateIdentityMetadata(const Context& ctx, Clients& clients, const IdentityMetadata& metadata);

}  // namespace zolva::platform::facade
