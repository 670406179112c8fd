#include "develop/laptop/keychain.h"

namespace zolva::laptop {

bool storedLoginInKeychain() { return false; }

Result<std::string> readKeychainItem(const Context&, const CredentialRunner&) {
  return NewError("no keychain on this system");
}

bool keychainItemMissing(const Error&) { return false; }

}  // namespace zolva::laptop
