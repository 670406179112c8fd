// The registry probe's words send the user back to the value that named the
// registry: the --external-registry flag for a mirror, the platform.registry
// setting for the platform's own registry.
#include "agent/client/preflight.h"

#include <gtest/gtest.h>

#include "base/context.h"

namespace zolva::agent::client {
namespace {

TEST(Preflight, ARegistryFailureNamesTheValueThatChoseTheHost) {
  const Error unresolved = NewError("Could not resolve host: reg.example");
  EXPECT_EQ(translateRegistryError("reg.example", unresolved, kExternalRegistryValue).Message(),
            "Can't find reg.example. Please check your --external-registry value.");
  EXPECT_EQ(translateRegistryError("reg.example", unresolved, kPlatformRegistrySetting).Message(),
            "Can't find reg.example. Please check the platform.registry setting.");

  // A host the registry client refuses is named the same way, before anything is sent.
  Status bad = probeRegistry(Context::Background(), "bad host!", nullptr, kPlatformRegistrySetting);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Message(), "\"bad host!\" isn't a valid registry hostname. Please check the platform.registry setting.");
}

}  // namespace
}  // namespace zolva::agent::client
