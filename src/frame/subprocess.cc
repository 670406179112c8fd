/*
 * Spawns a child with its standard streams redirected, feeds and drains the pipes in one poll loop
 * until the parent's ends are closed, then reaps the child. An end set to -1 counts as closed,
 * which is what lets the loop finish. The end of the context is noticed by polling, in the stream
 * loop and again in the wait loop.
 */
#include "frame/subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/gotext.h"

extern char** environ;

namespace zolva::subprocess {

namespace {

struct Pipe {
  int fd[2] = {-1, -1};
  // Close-on-exec keeps the pipe ends themselves out of the child; the copies dup2 makes on 0, 1
  // and 2 lack the flag and survive. A child that held the write end of its own stdin would not
  // see end of file.
  bool open() { return ::pipe2(fd, O_CLOEXEC) == 0; }
  void close() {
    for (int& f : fd)
      if (f >= 0) ::close(f), f = -1;
  }
};

}  // namespace

Result<int> Run(const std::vector<std::string>& argv, const Streams& io) {
  if (argv.empty()) return NewError("no program to run");
  Pipe in, out, err;
  if ((io.feed && !in.open()) || (io.captureOut && !out.open()) || (io.captureErr && !err.open()))
    return NewError(std::string("pipe: ") + std::strerror(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, io.feed ? in.fd[0] : io.in, 0);
  posix_spawn_file_actions_adddup2(&actions, io.captureOut ? out.fd[1] : io.out, 1);
  posix_spawn_file_actions_adddup2(&actions, io.captureErr ? err.fd[1] : io.err, 2);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The child has its copies now. With a write end of out or err still open here, read would not
  // return 0 and the loop below would not end.
  if (in.fd[0] >= 0) ::close(in.fd[0]), in.fd[0] = -1;
  if (out.fd[1] >= 0) ::close(out.fd[1]), out.fd[1] = -1;
  if (err.fd[1] >= 0) ::close(err.fd[1]), err.fd[1] = -1;
  if (rc != 0) {
    in.close(), out.close(), err.close();
    return NewError(std::string("exec: ") + gotext::Quote(argv[0]) + ": " + std::strerror(rc));
  }
  // Feed and drain together so neither side blocks the other. A child that
  // exits unread must not kill us with SIGPIPE: block it here, drop it after.
  sigset_t pipeSet, oldSet;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSet, &oldSet);
  size_t fed = 0;
  if (io.feed && io.feed->empty()) in.close();
  bool killed = false;
  auto killOnEnd = [&] {
    if (io.ctx && !killed && io.ctx->Done()) {
      ::kill(pid, SIGKILL);
      killed = true;
    }
  };
  while (in.fd[1] >= 0 || out.fd[0] >= 0 || err.fd[0] >= 0) {
    killOnEnd();
    pollfd fds[3];
    int n = 0;
    if (in.fd[1] >= 0) fds[n++] = {in.fd[1], POLLOUT, 0};
    if (out.fd[0] >= 0) fds[n++] = {out.fd[0], POLLIN, 0};
    if (err.fd[0] >= 0) fds[n++] = {err.fd[0], POLLIN, 0};
    // The context cannot wake poll, so when there is one the wait is cut to 100 ms to look at it
    // again.
    if (::poll(fds, static_cast<nfds_t>(n), io.ctx ? 100 : -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < n; ++i) {
      if (!fds[i].revents) continue;
      if (fds[i].fd == in.fd[1]) {
        ssize_t w = ::write(in.fd[1], io.feed->data() + fed, io.feed->size() - fed);
        if (w > 0) fed += static_cast<size_t>(w);
        // Closing after the last byte gives the child its end of file; a failed write ends the
        // feeding without failing Run.
        if (w < 0 || fed == io.feed->size()) ::close(in.fd[1]), in.fd[1] = -1;
        continue;
      }
      char buf[4096];
      ssize_t r = ::read(fds[i].fd, buf, sizeof buf);
      std::string* sink = fds[i].fd == out.fd[0] ? io.captureOut : io.captureErr;
      if (r > 0) {
        sink->append(buf, static_cast<size_t>(r));
      } else {
        int& fd = fds[i].fd == out.fd[0] ? out.fd[0] : err.fd[0];
        ::close(fd), fd = -1;
      }
    }
  }
  in.close(), out.close(), err.close();
  timespec zero{0, 0};
  // A SIGPIPE from the write may still be pending and would be delivered as soon as the old mask
  // returns, so it is taken off first.
  while (sigtimedwait(&pipeSet, nullptr, &zero) > 0) {
  }
  pthread_sigmask(SIG_SETMASK, &oldSet, nullptr);
  int status = 0;
  for (;;) {
    // A child can close its outputs and run on, so with a context this wait polls too and can
    // still kill it.
    pid_t done = ::waitpid(pid, &status, io.ctx ? WNOHANG : 0);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) return NewError(std::string("wait: ") + std::strerror(errno));
    if (done == 0) {
      killOnEnd();
      ::usleep(10000);
    }
  }
  if (killed) return io.ctx->Err();
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace zolva::subprocess
