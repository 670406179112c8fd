// How a curl transfer that a time limit of its caller cut reads: the head
// and then silence, or a body still dripping below the floor.
#include "lazycurl/transfer_watch.h"

#include <gtest/gtest.h>

namespace zolva::lazycurl {
namespace {

using namespace std::chrono_literals;

TEST(TransferWatch, ALimitThatCutsAQuietPeerSaysHowItWasQuiet) {
  struct Case {
    const char* what;
    int64_t got;
    Clock::duration lastByteAgo;  // none: no body byte came
    std::string said;
  } cases[] = {
      {"the head, then nothing", 0, 0s, "short body from h:1: 0 of 1000 bytes, then no answer for 10 s"},
      {"a byte every few seconds", 2, 4s, "short body from h:1: 2 of 1000 bytes, then less than 1 KiB in 10 s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Context ctx = Context::Background();
    const Clock::time_point now = Clock::now();
    // The head came 10 s ago under the default 60 s: the limit, not the
    // idle deadline, ends the transfer.
    TransferWatch w{&ctx, netidle::IdleWatch(60s, now - 10s)};
    w.Header("HTTP/1.1 200 OK\r\n", now - 10s);
    w.Header("Content-Length: 1000\r\n", now - 10s);
    if (c.got > 0) w.idle.Moved(c.got, now - c.lastByteAgo);
    EXPECT_EQ(w.Ended(CURLE_OPERATION_TIMEDOUT, "h:1", 200, c.got, 1000).Message(), c.said);
  }
}

}  // namespace
}  // namespace zolva::lazycurl
