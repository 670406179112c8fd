#include "develop/laptop/keychain.h"

#include "base/subprocess.h"

namespace zolva::laptop {

bool storedLoginInKeychain() { return true; }

Result<std::string> readKeychainItem(const Context& ctx, const CredentialRunner& run) {
  return run(ctx, "security", {"find-generic-password", "-s", kClaudeKeychainService, "-w"});
}

// security(1) ends with 44 when no such item exists.
bool keychainItemMissing(const Error& err) { return subprocess::ExitStatusOf(err) == 44; }

}  // namespace zolva::laptop
