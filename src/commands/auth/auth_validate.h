// The check of a token against the issuer that `auth login` and
// `auth status` share: the Auth service's Validate through the issuer
// connection, under a deadline of its own.
#pragma once

#include <chrono>

#include "base/context.h"
#include "base/result.h"
#include "platform/bundles/calls.h"

namespace zolva {
class Impl;
}

namespace zolva::commands::authfamily {

inline constexpr std::chrono::seconds kValidateTimeout{30};

// Validate on the Impl's loaded issuer clients, bounded by `timeout`.
Result<platform::bundles::WhoAmI> ValidateToken(const Context& ctx, const Impl& impl,
                                                std::chrono::nanoseconds timeout = kValidateTimeout);

// Whether a failed validation ran into its own deadline while the command
// itself is still live (and so the network, not the user, stopped it).
bool ValidationTimedOut(const Context& ctx, const Error& err);

// The reason `auth status` shows for a failed validation.
std::string StatusValidateFailure(const Impl& impl, const Context& ctx, const Error& err);

}  // namespace zolva::commands::authfamily
