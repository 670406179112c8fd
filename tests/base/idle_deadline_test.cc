// The idle deadline's setting and the errors that name a quiet peer.
#include "base/idle_deadline.h"

#include <stdlib.h>

#include <gtest/gtest.h>

namespace zolva::netidle {
namespace {

using std::chrono::milliseconds;

TEST(IdleDeadline, TheSettingTakesDurationsAndSecondsAndIgnoresTheRest) {
  struct Case {
    const char* value;
    milliseconds want;
  } cases[] = {{nullptr, milliseconds(60000)}, {"", milliseconds(60000)},      {"2s", milliseconds(2000)},
               {"1m30s", milliseconds(90000)}, {"250ms", milliseconds(250)}, {"5", milliseconds(5000)},
               {"0", milliseconds(60000)},     {"-3s", milliseconds(60000)}, {"soon", milliseconds(60000)}};
  for (const Case& c : cases) {
    if (c.value) {
      ::setenv(kIdleTimeoutEnv, c.value, 1);
    } else {
      ::unsetenv(kIdleTimeoutEnv);
    }
    EXPECT_EQ(IdleTimeout(), c.want) << (c.value ? c.value : "(unset)");
  }
  ::unsetenv(kIdleTimeoutEnv);
}

TEST(IdleDeadline, ErrorsNameTheHostAndMatchTheirKinds) {
  Error quiet = Stalled(HostOf("https://user:pw@127.0.0.1:5000/v2/x?y=1"), 0, -1, milliseconds(60000));
  EXPECT_EQ(quiet.Message(), "no answer from 127.0.0.1:5000 for 60 s");
  EXPECT_TRUE(Is(quiet, ErrNoAnswer()));
  EXPECT_FALSE(Is(quiet, ErrShortBody()));

  Error cut = Stalled("registry.test", 10, 1000, milliseconds(1500));
  EXPECT_EQ(cut.Message(), "short body from registry.test: 10 of 1000 bytes, then no answer for 1.5 s");
  EXPECT_TRUE(Is(cut, ErrShortBody()));
  EXPECT_TRUE(Is(cut, ErrNoAnswer()));

  Error closed = ShortBody("registry.test", 10, 1000);
  EXPECT_EQ(closed.Message(), "short body from registry.test: 10 of 1000 bytes");
  EXPECT_FALSE(Is(closed, ErrNoAnswer()));
  // A whole body that then went quiet is no short body.
  EXPECT_TRUE(Is(Stalled("h", 1000, 1000, milliseconds(1000)), ErrNoAnswer()));
  EXPECT_FALSE(Is(Stalled("h", 1000, 1000, milliseconds(1000)), ErrShortBody()));
}

}  // namespace
}  // namespace zolva::netidle
