// Holding SIGPIPE off the calling thread for a stretch of work, so that a
// reader that went away (`| head -1`) fails the writes with EPIPE instead
// of ending the process before its clean-up runs.
#pragma once

#include <signal.h>

namespace zolva {

class SigpipeHeld {
 public:
  // Blocks SIGPIPE for the calling thread.
  SigpipeHeld();
  // Drops the SIGPIPEs the stretch raised on this thread, then restores
  // the thread's mask. Must run on the thread that made it.
  ~SigpipeHeld();
  SigpipeHeld(const SigpipeHeld&) = delete;
  SigpipeHeld& operator=(const SigpipeHeld&) = delete;

 private:
  sigset_t old_;
};

}  // namespace zolva
