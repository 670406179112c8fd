// attach-probe: a test-only driver (not installed, not a command of zolva)
// that builds the attacher as the develop commands do and attaches the
// terminal it runs on to one session.
//   attach-probe --api URL --session NAME [--token T] [--escape C|none]
//                [--keep D] [--no-screen] [--workspace DIR]
//                [--seat LIFE] [--claude KEY] [--vertex]
// With --workspace it uploads DIR (as a plain folder) when the session
// waits for its workspace. --seat approves the platform identity on this
// terminal with a test seat source whose unsigned grants live LIFE;
// --claude serves KEY as the laptop's Claude API key; --vertex keeps the
// laptop's Vertex AI settings in memory.
// It prints the detach line (or the error) on standard error and exits with
// the session shell's status after an ExitError, 1 after another error.
#include <unistd.h>

#include <cstring>
#include <iostream>
#include <string>

#include "base/duration.h"
#include "develop/attach/attacher.h"
#include "develop/attach/narrator.h"
#include "develop/client/client.h"
#include "develop/forwarding/gate.h"
#include "develop/term/term.h"
#include "develop/workspace/workspace.h"
#include "platform/sandbox/sessions.h"
#include "sandbox/runtime/session/v1/session.pb.h"
#include "test_sources.h"

namespace {

using namespace zolva;
using namespace zolva::develop;

int usage() {
  std::cerr << "usage: attach-probe --api URL --session NAME [--token T] [--escape C|none] [--keep D] "
               "[--no-screen] [--workspace DIR] [--seat LIFE] [--claude KEY] [--vertex]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string api, session, token, escape;
  std::string keep, workspaceDir, seatLife, claudeKey;
  bool screen = true, vertex = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](std::string& into) {
      if (i + 1 >= argc) return false;
      into = argv[++i];
      return true;
    };
    if (a == "--api") {
      if (!value(api)) return usage();
    } else if (a == "--session") {
      if (!value(session)) return usage();
    } else if (a == "--token") {
      if (!value(token)) return usage();
    } else if (a == "--escape") {
      if (!value(escape)) return usage();
    } else if (a == "--keep") {
      if (!value(keep)) return usage();
    } else if (a == "--workspace") {
      if (!value(workspaceDir)) return usage();
    } else if (a == "--seat") {
      if (!value(seatLife)) return usage();
    } else if (a == "--claude") {
      if (!value(claudeKey)) return usage();
    } else if (a == "--vertex") {
      vertex = true;
    } else if (a == "--no-screen") {
      screen = false;
    } else {
      return usage();
    }
  }
  if (api.empty() || session.empty()) return usage();
  Context ctx = Context::Background();
  TokenFunc tokenFunc;
  if (!token.empty()) tokenFunc = [token](const Context&) { return Result<std::string>(token); };
  auto conn = Dial(ctx, api, tokenFunc);
  if (!conn.ok()) {
    std::cerr << conn.error().Message() << "\n";
    return 1;
  }
  auto client = NewClient(*conn, "probe");
  auto esc = attach::ParseEscape(escape);
  if (!esc.ok()) {
    std::cerr << esc.error().Message() << "\n";
    return 1;
  }
  attach::FdWriter out(1), err(2);
  attach::Options o;
  o.Sessions = &client->sessions();
  o.Escape = *esc;
  if (!keep.empty()) {
    auto d = ParseDuration(keep);
    if (!d.ok()) {
      std::cerr << d.error().Message() << "\n";
      return 1;
    }
    o.Hold = *d;
  }
  bool interactive = ::isatty(0) && ::isatty(2);
  o.Interactive = interactive;
  o.Screen = screen && interactive;
  o.Progress = interactive;
  o.Look = {interactive, false};
  o.Narration = std::make_shared<attach::Narrator>(&err);
  o.Memory = attach::DefaultMemoryPath();
  char cwd[4096];
  if (::getcwd(cwd, sizeof cwd)) o.WorkingDir = cwd;
  if (!seatLife.empty()) {
    auto life = ParseDuration(seatLife);
    if (!life.ok()) {
      std::cerr << life.error().Message() << "\n";
      return 1;
    }
    o.Gate = forwarding::NewGate(forwarding::GateConfig{});
    o.Seat = attach::NewSeat(std::make_shared<attach::testsources::TestSeatSource>(*life), o.Gate);
    if (Status st = o.Seat->Approve(attach::testsources::testDefaultScope()); !st.ok()) {
      std::cerr << st.error().Message() << "\n";
      return 1;
    }
  }
  if (!claudeKey.empty()) o.Claude = attach::testsources::testClaude(claudeKey);
  if (vertex) o.Vertex = std::make_shared<attach::testsources::MemoryVertex>();
  auto attacher = attach::NewGRPCAttacher(std::move(o));

  sv1::GetSessionRequest get;
  get.set_name(session);
  auto s = client->sessions().GetSession(ctx, get);
  if (!s.ok()) {
    std::cerr << "getting session " << session << ": " << s.error().Message() << "\n";
    return 1;
  }
  auto size = term::Find(false, {0, 1, 2});
  Workspace ws;
  ws.Dir = workspaceDir;
  Status st = attacher->AttachFrom(ctx, *s, size ? size->Rows : 24, size ? size->Cols : 80, 0, out, err,
                                   workspaceDir.empty() ? nullptr : &ws);
  if (const auto* d = st.error().As<attach::Detach>()) {
    std::cerr << attach::DetachLine(*d, std::chrono::system_clock::now()) << "\n";
  } else if (!st.ok()) {
    std::cerr << st.error().Message() << "\n";
  }
  if (const auto* e = st.error().As<attach::ExitError>()) return int(e->Code);
  if (st.error().As<attach::Detach>()) return 0;
  return st.ok() ? 0 : 1;
}
