// peak_launcher FD PATH ARGV0 [ARGS...]: runs PATH (its argument 0 ARGV0)
// as a child of this small process, writes the child's peak resident memory
// in KiB to FD once it has ended, and ends as the child did.
//
// A process forked from a test starts with a copy of the test's resident
// memory (its fakes, the answers they serve, the output of earlier runs),
// and the kernel counts that copy in the peak it reports for the process,
// across its exec too. A child of this launcher starts from a few pages, so
// its peak is the program's own.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

pid_t child = -1;
constexpr int kForwarded[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2};

// An interruption sent to the launcher is meant for the program.
void forward(int sig) {
  if (child > 0) ::kill(child, sig);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: peak_launcher FD PATH ARGV0 [ARGS...]\n");
    return 127;
  }
  int report = std::atoi(argv[1]);
  // Set before the fork, so no interruption is missed; the program's exec
  // puts the default actions back.
  struct sigaction sa {};
  sa.sa_handler = forward;
  for (int sig : kForwarded) ::sigaction(sig, &sa, nullptr);
  pid_t launcher = ::getpid();
  child = ::fork();
  if (child < 0) return 127;
  if (child == 0) {
    // A launcher killed at a deadline takes the program with it.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != launcher) ::_exit(127);
    ::close(report);
    ::execv(argv[2], argv + 3);
    ::_exit(127);
  }
  int status = 0;
  struct rusage usage {};
  while (::wait4(child, &status, 0, &usage) < 0) {
    if (errno != EINTR) return 127;
  }
  ::dprintf(report, "%ld\n", usage.ru_maxrss);
  ::close(report);
  if (WIFSIGNALED(status)) {
    ::signal(WTERMSIG(status), SIG_DFL);
    ::raise(WTERMSIG(status));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 127;
}
