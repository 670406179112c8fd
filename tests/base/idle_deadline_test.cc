// The idle deadline's setting and the errors that name a quiet peer.
#include "base/idle_deadline.h"

#include <stdlib.h>

#include <gtest/gtest.h>

namespace zolva::netidle {
namespace {

using std::chrono::milliseconds;

TEST(IdleDeadline, TheSettingTakesDurationsAndSecondsAndRefusesTheRestByName) {
  struct Case {
    const char* value;
    milliseconds want;  // 0: refused
  } cases[] = {{nullptr, milliseconds(60000)}, {"", milliseconds(60000)},      {"2s", milliseconds(2000)},
               {"1m30s", milliseconds(90000)}, {"250ms", milliseconds(250)}, {"5", milliseconds(5000)},
               {"25", milliseconds(25000)},    {"0", milliseconds(0)},       {"0s", milliseconds(0)},
               {"-5", milliseconds(0)},        {"-3s", milliseconds(0)},     {"abc", milliseconds(0)},
               {"5 s", milliseconds(0)},       {"99999999999999999999", milliseconds(0)}};
  for (const Case& c : cases) {
    if (c.value) {
      ::setenv(kIdleTimeoutEnv, c.value, 1);
    } else {
      ::unsetenv(kIdleTimeoutEnv);
    }
    const std::string shown = c.value ? c.value : "(unset)";
    Result<milliseconds> read = ReadIdleTimeout();
    if (c.want.count() == 0) {
      ASSERT_FALSE(read.ok()) << shown;
      EXPECT_EQ(read.error().Message(), std::string("invalid ZOLVA_NETWORK_IDLE_TIMEOUT \"") + c.value +
                                            "\": want a positive duration (90s, 1m30s, 500ms) or whole seconds");
      // Where no error can go, the default stands.
      EXPECT_EQ(IdleTimeout(), kDefaultIdleTimeout) << shown;
    } else {
      ASSERT_TRUE(read.ok()) << shown << ": " << read.error().Message();
      EXPECT_EQ(*read, c.want) << shown;
      EXPECT_EQ(IdleTimeout(), c.want) << shown;
    }
  }
  ::unsetenv(kIdleTimeoutEnv);
}

// A request that a deadline of its own ended before any answer: the peer's
// silence, in whole seconds.
TEST(IdleDeadline, ASilenceCutByADeadlineReadsInWholeSeconds) {
  EXPECT_EQ(NoAnswerWithin("h:1", std::chrono::milliseconds(29996)).Message(), "no answer from h:1 for 30 s");
  EXPECT_EQ(NoAnswerWithin("h:1", std::chrono::milliseconds(10400)).Message(), "no answer from h:1 for 10 s");
  EXPECT_EQ(NoAnswerWithin("h:1", std::chrono::milliseconds(500)).Message(), "no answer from h:1 for 0.5 s");
  EXPECT_TRUE(Is(NoAnswerWithin("h:1", std::chrono::seconds(3)), ErrNoAnswer()));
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
