// attach-fake: a test-only server (not installed) for benchmarks and manual
// runs of attach-probe: the Sessions fake on a free 127.0.0.1 port with two
// IDLE sessions whose guests are bash, and its HTTP side channel. It prints
// "api=http://127.0.0.1:PORT side=http://127.0.0.1:PORT session=NAME
// other=NAME" and serves until standard input closes.
#include <unistd.h>

#include <iostream>

#include "sandbox/runtime/session/v1/session.pb.h"
#include "tests/fake/sessions/guest.h"
#include "tests/fake/sessions/sessions_fake.h"
#include "tests/fake/sessions/sessions_server.h"
#include "tests/fake/sessions/side_channel.h"

int main() {
  namespace fs = zolva::fake::sessions;
  fs::SessionsFake fake;
  fs::SessionsServer server(&fake);
  if (auto st = server.Start(); !st.ok()) {
    std::cerr << st.error().Message() << "\n";
    return 1;
  }
  const std::string name = "instances/bench/sessions/benchsession";
  fs::sv1::Session s;
  s.set_name(name);
  s.set_display_name("bench");
  s.set_phase(fs::sv1::IDLE);
  fake.Put(s);
  s.set_name("instances/bench/sessions/othersession");
  s.set_display_name("other");
  fake.Put(s);
  fs::ShellGuest guest(&fake, {});
  fake.SetGuest(&guest);
  fs::SideChannel side(&fake, &guest);
  if (auto st = side.Start(); !st.ok()) {
    std::cerr << st.error().Message() << "\n";
    return 1;
  }
  std::cout << "api=http://" << server.address() << " side=" << side.url() << " session=" << name << " other=" << s.name() << std::endl;
  char c;
  while (::read(0, &c, 1) > 0) {
  }
  side.Stop();
  fake.SetGuest(nullptr);
  server.Shutdown();
  return 0;
}
