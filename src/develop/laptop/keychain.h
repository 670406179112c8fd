// The macOS keychain item of Claude Code's stored login, read with
// `security`; the branch is built on macOS only.
#pragma once

#include <string>

#include "develop/laptop/helper.h"

namespace zolva::laptop {

inline constexpr char kClaudeKeychainService[] = "Claude Code-credentials";

// Whether this system keeps the stored login in the keychain.
bool storedLoginInKeychain();
Result<std::string> readKeychainItem(const Context& ctx, const CredentialRunner& run);
// The keychain tool's answer for a missing item.
bool keychainItemMissing(const Error& err);

}  // namespace zolva::laptop
