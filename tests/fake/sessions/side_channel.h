// The Sessions fake's HTTP side channel on 127.0.0.1, so that a test driving
// the real program from outside can steer the plane:
//   POST /inject?session=S&kind=stdout|stderr   body: the bytes, as the PTY's output
//   POST /inject?kind=response                  body: an AttachResponse as protobuf JSON,
//                                               sent on the newest stream
//   POST /drop?code=UNAVAILABLE&message=M       ends the newest stream with that status
//   POST /drop?cut=1                            ends it at once, dropping queued frames
//   POST /phase?session=S&phase=PARKED&message=M&refuse=N
//                                               sets the phase and message; refuses the
//                                               next N attaches with FAILED_PRECONDITION
//   POST /opened?keep=0                         body: an Opened as protobuf JSON, answering
//                                               every later open; keep=0: uploads are only
//                                               counted
//   POST /drain?answer=ready|unavailable|stdout
//                                               sends Draining on the newest stream; the
//                                               hand-off open that follows is answered so
//   GET  /log                                   every request in order, as JSON
#pragma once

#include <memory>

#include "base/result.h"
#include "tests/fake/sessions/guest.h"
#include "tests/fake/sessions/sessions_fake.h"

namespace zolva::fake::sessions {

class SideChannel {
 public:
  SideChannel(SessionsFake* fake, ShellGuest* guest);
  ~SideChannel();
  Status Start();
  void Stop();
  // "http://127.0.0.1:PORT".
  std::string url() const;

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace zolva::fake::sessions
