// A child process on a terminal of its own: openpty, the child a session
// leader with the terminal as its controlling one, the parent keeping both
// ends so that it can type, read everything, and read the terminal's modes
// after the child is gone.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace zolva::develop::attach::testing {

class PtyChild {
 public:
  // Runs `body` in the child (it must not return); the child's standard
  // streams are the terminal.
  explicit PtyChild(const std::function<void()>& body) {
    winsize w{};
    w.ws_row = 24;
    w.ws_col = 80;
    if (::openpty(&master_, &slave_, nullptr, nullptr, &w) != 0) return;
    ::tcgetattr(slave_, &before_);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setsid();
      ::ioctl(slave_, TIOCSCTTY, 0);
      ::dup2(slave_, 0);
      ::dup2(slave_, 1);
      ::dup2(slave_, 2);
      ::close(master_);
      body();
      _exit(127);
    }
  }
  ~PtyChild() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
    if (slave_ >= 0) ::close(slave_);
  }

  void type(const std::string& s) { (void)!::write(master_, s.data(), s.size()); }

  // Gives the terminal a new size, as a console window resized does: the
  // child is sent SIGWINCH.
  void resize(unsigned short rows, unsigned short cols) {
    winsize w{};
    w.ws_row = rows;
    w.ws_col = cols;
    ::ioctl(master_, TIOCSWINSZ, &w);
  }

  // Types a long text as a terminal pastes it, in large writes, reading the
  // child's output meanwhile so that neither side blocks the other.
  bool typeAll(const std::string& s, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    auto end = std::chrono::steady_clock::now() + limit;
    int flags = ::fcntl(master_, F_GETFL);
    ::fcntl(master_, F_SETFL, flags | O_NONBLOCK);
    size_t at = 0;
    while (at < s.size()) {
      if (std::chrono::steady_clock::now() > end) break;
      pollfd p{master_, POLLIN | POLLOUT, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      if (p.revents & POLLIN) {
        char buf[4096];
        ssize_t n = ::read(master_, buf, sizeof buf);
        if (n > 0) got(buf, size_t(n));
      }
      if (p.revents & POLLOUT) {
        ssize_t n = ::write(master_, s.data() + at, std::min<size_t>(s.size() - at, 65536));
        if (n > 0) at += size_t(n);
      }
    }
    ::fcntl(master_, F_SETFL, flags);
    return at == s.size();
  }

  // Types `s` in writes of `piece` bytes `gap` apart, as a terminal hands a
  // paste over (a slow link in segments), reading meanwhile.
  void paste(std::string_view s, size_t piece, std::chrono::milliseconds gap) {
    for (size_t at = 0; at < s.size(); at += piece) {
      if (!typeAll(std::string(s.substr(at, piece)))) return;
      pass(gap);
    }
  }

  // Reads until `want` shows at or after `from` in the output, or the time
  // runs out; true when it showed.
  bool waitFor(const std::string& want, std::chrono::milliseconds limit = std::chrono::seconds(15), size_t from = 0) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (output_.find(want, std::min(from, output_.size())) == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{master_, POLLIN, 0};
      int ready = ::poll(&p, 1, int(std::min<int64_t>(left.count(), answering() ? 5 : left.count())));
      answerDue();
      if (ready <= 0) continue;
      char buf[4096];
      ssize_t n = ::read(master_, buf, sizeof buf);
      if (n <= 0) return output_.find(want, std::min(from, output_.size())) != std::string::npos;
      got(buf, size_t(n));
    }
    return true;
  }

  // The child's end: its exit status, or 128 + the signal.
  int wait() {
    int status = 0;
    for (int i = 0; i < 2000; ++i) {
      // Keep draining, so a child writing to a full terminal never blocks.
      pollfd p{master_, POLLIN, 0};
      int ready = ::poll(&p, 1, 10);
      answerDue();
      if (ready > 0) {
        char buf[4096];
        ssize_t n = ::read(master_, buf, sizeof buf);
        if (n > 0) got(buf, size_t(n));
      }
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        reaped_ = true;
        waitFor("\x01never", std::chrono::milliseconds(100));
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
    }
    return -1;
  }

  // Whether the terminal's modes are what they were before the child ran.
  bool modesAsBefore() const {
    termios now{};
    ::tcgetattr(slave_, &now);
    return now.c_iflag == before_.c_iflag && now.c_oflag == before_.c_oflag && now.c_lflag == before_.c_lflag &&
           now.c_cflag == before_.c_cflag;
  }
  bool rawNow() const {
    termios now{};
    ::tcgetattr(slave_, &now);
    return (now.c_lflag & ICANON) == 0;
  }

  // Answers the child's device-attributes and cursor-position queries as a
  // terminal does, `after` late (as over a link), while the test reads.
  void answerQueries(std::chrono::milliseconds after) { answerAfter_ = after; }
  // Answers the kitty keyboard protocol's flags query too, as a terminal
  // that speaks it.
  void speakKitty() { kitty_ = true; }

  // The keyboard modes the child's output left the terminal in: the kitty
  // flags of the screen shown (one stack per screen, as kitty keeps them),
  // the entries left on both stacks, and the modifyOtherKeys level.
  struct KeyModes {
    int kitty = 0;
    size_t entries = 0;
    int otherKeys = 0;
  };
  KeyModes keyModes() const {
    const std::vector<int>& s = kittyStack_[alt_];
    return {s.empty() ? 0 : s.back(), kittyStack_[0].size() + kittyStack_[1].size(), otherKeys_};
  }
  // Reads and answers for a while.
  void pass(std::chrono::milliseconds d) { waitFor("\x01never", d); }

  // What the child left unread on the terminal, as the shell after it gets
  // it: every reply still owed is given first.
  std::string unreadInput() {
    for (auto& r : replies_) r.due = std::chrono::steady_clock::now();
    answerDue();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    termios t{};
    ::tcgetattr(slave_, &t);
    t.c_lflag &= ~tcflag_t(ICANON | ECHO);
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    ::tcsetattr(slave_, TCSANOW, &t);
    std::string left;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(slave_, buf, sizeof buf)) > 0) left.append(buf, size_t(n));
    return left;
  }

  const std::string& output() const { return output_; }
  bool ok() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

 private:
  bool answering() const { return answerAfter_.count() >= 0; }
  void got(const char* b, size_t n) {
    output_.append(b, n);
    followModes();
    if (!answering()) return;
    // Queries cut by a read are completed by the next one.
    for (size_t at; (at = output_.find('\x1b', scanned_)) != std::string::npos;) {
      std::string_view rest = std::string_view(output_).substr(at);
      std::string reply;
      size_t len = 1;
      std::string flags = "\x1b[?" + std::to_string(keyModes().kitty) + "u";
      for (auto [query, answer] : {std::pair<std::string_view, std::string_view>{"\x1b[c", "\x1b[?62;22c"},
                                   {"\x1b[0c", "\x1b[?62;22c"},
                                   {"\x1b[6n", "\x1b[24;1R"},
                                   {kitty_ ? "\x1b[?u" : "", flags}}) {
        if (query.empty()) continue;
        if (rest.substr(0, query.size()) == query) {
          reply = answer;
          len = query.size();
        }
      }
      if (reply.empty() && rest.size() < 4) break;
      if (!reply.empty()) replies_.push_back({std::chrono::steady_clock::now() + answerAfter_, reply});
      scanned_ = at + len;
    }
    if (output_.find('\x1b', scanned_) == std::string::npos) scanned_ = output_.size();
    answerDue();
  }
  // Follows the screen switches, kitty flag pushes, pops and sets and the
  // modifyOtherKeys level in the output read so far.
  void followModes() {
    for (size_t at; (at = output_.find("\x1b[", modesAt_)) != std::string::npos;) {
      size_t end = at + 2;
      while (end < output_.size() && !(output_[end] >= 0x40 && output_[end] <= 0x7e)) ++end;
      if (end >= output_.size()) return;
      modesAt_ = end + 1;
      std::string p = output_.substr(at + 2, end - at - 2);
      char f = output_[end];
      int n = p.size() > 1 ? std::atoi(p.c_str() + 1) : 0;
      if ((f == 'h' || f == 'l') && (p == "?1049" || p == "?1047" || p == "?47")) alt_ = f == 'h';
      if (f == 'm' && p.rfind(">4", 0) == 0) otherKeys_ = p.size() > 3 ? std::atoi(p.c_str() + 3) : 0;
      if (f != 'u' || p.empty()) continue;
      std::vector<int>& s = kittyStack_[alt_];
      if (p[0] == '>') s.push_back(n);
      if (p[0] == '<') s.resize(s.size() - std::min(s.size(), size_t(std::max(n, 1))));
      if (p[0] == '=') {
        if (s.empty()) s.push_back(0);
        s.back() = n;
      }
    }
    // A lone ESC at the end may begin the next sequence.
    modesAt_ = std::max(modesAt_, output_.empty() || output_.back() != '\x1b' ? output_.size() : output_.size() - 1);
  }
  void answerDue() {
    auto now = std::chrono::steady_clock::now();
    while (!replies_.empty() && replies_.front().due <= now) {
      (void)!::write(master_, replies_.front().bytes.data(), replies_.front().bytes.size());
      replies_.erase(replies_.begin());
    }
  }

  struct Reply {
    std::chrono::steady_clock::time_point due;
    std::string bytes;
  };
  std::chrono::milliseconds answerAfter_{-1};
  bool kitty_ = false;
  std::vector<int> kittyStack_[2];
  bool alt_ = false;
  int otherKeys_ = 0;
  size_t modesAt_ = 0;
  std::vector<Reply> replies_;
  size_t scanned_ = 0;
  int master_ = -1, slave_ = -1;
  pid_t pid_ = -1;
  bool reaped_ = false;
  termios before_{};
  std::string output_;
};

}  // namespace zolva::develop::attach::testing
