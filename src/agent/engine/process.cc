#include "agent/engine/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "base/subprocess.h"


namespace zolva::agent::docker {

std::string ExitError::Message() const {
  if (WIFSIGNALED(status_)) {
    int sig = WTERMSIG(status_);
    return fmt::format("signal: {}", sig == SIGKILL ? "killed" : strsignal(sig));
  }
  return fmt::format("exit status {}", WEXITSTATUS(status_));
}

int ExitError::ExitCode() const { return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1; }

struct Child::feeder {
  std::thread thread;
};

namespace {

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

void writeAll(int fd, const std::string& text) {
  size_t off = 0;
  while (off < text.size()) {
    ssize_t n = ::write(fd, text.data() + off, text.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the child closed its input: the rest is not wanted
    off += static_cast<size_t>(n);
  }
}

}  // namespace

Result<Child> Child::Start(const std::vector<std::string>& argv, std::string stdin_text) {
  if (argv.empty()) return NewError("no program to run");
  Result<subprocess::Program> program = subprocess::Find(argv.front());
  if (!program.ok()) return Errorf("fork/exec {}: {}", argv.front(), program.error().Message());
  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return Errorf("pipe: {}", std::strerror(errno));
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]), ::close(in[1]);
    return Errorf("pipe: {}", std::strerror(errno));
  }
  if (::pipe2(err, O_CLOEXEC) != 0) {
    ::close(in[0]), ::close(in[1]), ::close(out[0]), ::close(out[1]);
    return Errorf("pipe: {}", std::strerror(errno));
  }
  // A group of its own, so that killing it also ends the helpers it
  // started (which would otherwise hold the output pipes open).
  subprocess::SpawnSpec spec;
  spec.args.assign(argv.begin() + 1, argv.end());
  spec.in = in[0];
  spec.out = out[1];
  spec.err = err[1];
  spec.ownProcessGroup = true;
  Result<pid_t> spawned = subprocess::Spawn(*program, spec);
  ::close(in[0]), ::close(out[1]), ::close(err[1]);
  if (!spawned.ok()) {
    ::close(in[1]), ::close(out[0]), ::close(err[0]);
    return Errorf("fork/exec {}: {}", argv[0], spawned.error().Message());
  }
  const pid_t pid = *spawned;
  Child c;
  c.pid_ = pid;
  c.out_ = out[0];
  c.err_ = err[0];
  c.feeder_ = new feeder;
  int inFd = in[1];
  // A writer of its own, so a child that reads its input late never
  // blocks the readers of its output.
  signal(SIGPIPE, SIG_IGN);
  c.feeder_->thread = std::thread([inFd, text = std::move(stdin_text)] {
    writeAll(inFd, text);
    ::close(inFd);
  });
  return c;
}

Child::Child(Child&& o) noexcept : pid_(o.pid_), out_(o.out_), err_(o.err_), feeder_(o.feeder_) {
  o.pid_ = -1, o.out_ = -1, o.err_ = -1, o.feeder_ = nullptr;
}

Child::~Child() {
  if (pid_ > 0) {
    Kill();
    (void)Wait();
  }
  CloseOutput();
  if (feeder_) {
    if (feeder_->thread.joinable()) feeder_->thread.join();
    delete feeder_;
  }
}

void Child::CloseOutput() {
  closeFd(out_);
  closeFd(err_);
}

void Child::Kill() {
  if (pid_ > 0) ::kill(-pid_, SIGKILL);
}

Status Child::Wait() {
  if (pid_ <= 0) return NewError("process already waited for");
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0) {
    if (errno != EINTR) {
      pid_ = -1;
      return Errorf("wait: {}", std::strerror(errno));
    }
  }
  pid_ = -1;
  if (feeder_ && feeder_->thread.joinable()) feeder_->thread.join();
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return OkStatus();
  return Error(std::make_shared<ExitError>(status));
}

Captured RunCaptured(const Context& ctx, const std::vector<std::string>& argv) {
  Captured r;
  auto child = Child::Start(argv, "");
  if (!child.ok()) {
    r.status = child.error();
    return r;
  }
  CancelFunc unregister = ctx.OnDone([c = &*child] { c->Kill(); });
  pollfd fds[2] = {{child->StdoutFd(), POLLIN, 0}, {child->StderrFd(), POLLIN, 0}};
  std::string* sinks[2] = {&r.out, &r.err};
  int open = 2;
  char buf[16384];
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fds[i].fd = -1;
        --open;
      }
    }
  }
  r.status = child->Wait();
  unregister();
  return r;
}

}  // namespace zolva::agent::docker
