// Images present in the local engine before they are inspected or run.
#pragma once

#include <string>

#include "agent/engine/client.h"
#include "base/context.h"
#include "base/result.h"

namespace zolva::agent::docker {

// The Docker CLI configuration's credentials for the reference's registry,
// in the engine's X-Registry-Auth form; empty (anonymous) on any failure.
std::string resolveRegistryAuth(const std::string& ref);

// Inspects the image and pulls it when the engine does not have it.
Status EnsureImagePulled(const Context& ctx, Client& client, const std::string& ref);

}  // namespace zolva::agent::docker
