// The registry keychain of commands that talk to registries themselves: the
// platform's registry (and its sub-domains) gets "_token" and the command's
// platform token; every other registry is answered from the Docker
// configuration.
#pragma once

#include <string>

#include "oci/keychain.h"
#include "signin/tokens/command_token_source.h"

namespace zolva::cli {
class Command;
}

namespace zolva::tokens {

// The host of the built-in platform.registry value (not the configured one).
std::string RegistryDomain();

// Answers the registry domain itself and any host ending in "." + domain
// with basic auth "_token" and the token of `ts`; anonymous otherwise (a
// port makes a different host).
oci::KeychainPtr NewZolvaneKeychain(TokenSourcePtr ts, std::string domain = RegistryDomain());

// The platform keychain for `audience`, then the default keychain.
oci::KeychainPtr Keychain(cli::Command& cmd, std::string audience);

}  // namespace zolva::tokens
