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

// EnsureImagePulled, its failure worded as the operations that need the
// image report it ("failed to pull image: ...").
Status ensurePulled(const Context& ctx, Client& client, const std::string& ref);

// `cause` with its text after `what`, kept in the chain.
Error wrapf(const Error& cause, const char* what);

}  // namespace zolva::agent::docker
