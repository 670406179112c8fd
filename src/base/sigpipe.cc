#include "base/sigpipe.h"

#include <pthread.h>

#include <ctime>

namespace zolva {

namespace {

sigset_t pipeOnly() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  return set;
}

}  // namespace

SigpipeHeld::SigpipeHeld() {
  const sigset_t pipe = pipeOnly();
  pthread_sigmask(SIG_BLOCK, &pipe, &old_);
}

SigpipeHeld::~SigpipeHeld() {
  const sigset_t pipe = pipeOnly();
  // Only when it was not blocked before: an outer holder drops its own.
  if (sigismember(&old_, SIGPIPE) != 1) {
    timespec zero{0, 0};
    while (sigtimedwait(&pipe, nullptr, &zero) > 0) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old_, nullptr);
}

}  // namespace zolva
