// Console preparation on a real pseudo-terminal.
#include "develop/term/term.h"

#include <sys/ioctl.h>
#include <termios.h>

#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "platform/picker/pty_run.h"

namespace zolva::term {
namespace {

// Compares the four flag words and the control characters one by one; a memcmp of the whole struct
// would also take in padding and members such as line speeds.
bool sameModes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
         std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// Prepares the console, types "abc" once it is raw, then restores it one
// way or the other and reports the modes and the bytes left to read.
std::string typeAheadThenRestore(bool discard) {
  auto run = interactive::runOnPty(
      [discard] {
        termios before{}, during{}, after{};
        ::tcgetattr(0, &before);
        Terminal t = Prepare(Context::Background(), 0);
        ::tcgetattr(0, &during);
        // "ready" goes out after Prepare, so the typing it triggers arrives at a console that is
        // already raw.
        [[maybe_unused]] ssize_t w = ::write(1, "ready\n", 6);
        // The pause lets the three typed bytes reach the input queue; restoring earlier would
        // leave nothing to keep or discard.
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        if (discard) t.RestoreDiscarding();
        else t.Restore();
        ::tcgetattr(0, &after);
        // Starting at -1 makes a failed ioctl show as queued=-1 instead of passing for the 0 that
        // the discarding case expects.
        int queued = -1;
        ::ioctl(0, FIONREAD, &queued);
        std::string r = t.Raw ? "raw" : "cooked";
        // These two words appear when Prepare left line editing or output processing on; the
        // expected reports contain neither.
        r += (during.c_lflag & ICANON) ? " canonical" : "";
        r += (during.c_oflag & OPOST) ? " cooked-output" : "";
        r += sameModes(before, after) ? " restored" : " changed";
        r += t.Resize ? " watched" : "";
        return r + " queued=" + std::to_string(queued);
      },
      "ready", "abc");
  return run.report;
}

TEST(Term, RestoreGivesTheModesBack) {
  EXPECT_EQ(typeAheadThenRestore(false), "raw restored watched queued=3");
  EXPECT_EQ(typeAheadThenRestore(true), "raw restored watched queued=0");
}

TEST(Term, SizesAndNonConsoles) {
  auto run = interactive::runOnPty(
      [] {
        auto s = Current(0);
        // Descriptor -1 is not open, so the size has to come from the second candidate, 0, and
        // match what Current read there.
        auto f = Find(false, {-1, 0});
        auto sizer = Sizer(0);
        std::string r = s ? std::to_string(s->Rows) + "x" + std::to_string(s->Cols) : "none";
        r += f && f->Rows == s->Rows ? " found" : " lost";
        r += sizer && sizer() ? " sized" : " unsized";
        int p[2];
        // A pipe is not a terminal, so Prepare must leave Raw false and Sizer must return nothing
        // callable for the same descriptor.
        if (::pipe(p) == 0) r += Prepare(Context::Background(), p[0]).Raw ? " pipe-raw" : " pipe-plain";
        r += Sizer(p[0]) ? " pipe-sized" : "";
        return r;
      },
      "", "", 30);
  EXPECT_EQ(run.report, "30x100 found sized pipe-plain");
}

}  // namespace
}  // namespace zolva::term
