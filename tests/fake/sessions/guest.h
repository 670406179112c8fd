// A session's side of the attach for the Sessions fake: per session one PTY
// running `bash --norc` in a temporary HOME. Its output is counted per PTY
// under an incarnation and kept in a replay ring, so an open that resumes
// inside the ring gets `resumed` and the bytes from its offset, any other
// a `snapshot` preface and a PtySnapshot of the screen (or a fresh start,
// when set so); the shell's end sends Exit. A newer open of the same
// session displaces the older stream with Detached.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <vector>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "tests/fake/sessions/sessions_fake.h"

namespace zolva::fake::sessions {

class ShellGuest final : public AttachGuest {
 public:
  struct Options {
    size_t ring = 1 << 20;  // replay ring per PTY, in bytes
    bool fresh = false;     // a resume outside the ring starts fresh instead of a snapshot
    std::string shell = "/bin/bash";
  };
  ShellGuest(SessionsFake* fake, Options options);
  // Ends every shell and waits for their readers.
  ~ShellGuest() override;

  void Opened(int stream, const sv1::AttachRequest& open) override;
  void Request(int stream, const sv1::AttachRequest& request) override;

  // Bytes as if the session's PTY printed them (counted and kept), or as its
  // standard error (sent as they are).
  void InjectStdout(const std::string& session, const std::string& bytes);
  void InjectStderr(const std::string& session, const std::string& bytes);
  // The stream a session is attached on, -1 when none.
  int StreamOf(const std::string& session);
  // The PTY controls the session received, in order.
  std::vector<sv1::AttachRequest::PtyControl> Controls(const std::string& session);
  // Every stdin request the session received, one entry per request.
  std::vector<std::string> Typed(const std::string& session);
  // Output counted so far for the session's PTY.
  int64_t Offset(const std::string& session);

 private:
  class Screen;
  struct Pty {
    uint32_t id = 1;
    std::string name;
    int code = 0;
    bool closed = false;
    int master = -1;
    pid_t pid = -1;
    uint64_t incarnation = 0;
    int64_t total = 0;  // bytes of output so far
    // The last bytes of output are ring[head:]; they start at total - kept().
    // The consumed front is cut once it outgrows the ring, so keeping
    // output costs a copy per ring's worth, not per read.
    std::string ring;
    size_t head = 0;
    size_t kept() const { return ring.size() - head; }
    std::unique_ptr<Screen> screen;
    std::thread reader;
    bool exited = false;
  };
  struct Guest {
    std::shared_ptr<Pty> pty;
    int stream = -1;
    std::vector<std::string> typed;
    // With multi_pty: the further PTYs (2 to 9) and the one input reaches.
    bool multi = false;
    uint32_t current = 1;
    std::map<uint32_t, std::shared_ptr<Pty>> more;
    std::vector<std::shared_ptr<Pty>> gone;  // closed, their readers joined at the end
    std::vector<sv1::AttachRequest::PtyControl> controls;
  };
  // Under mu_: the PTY of an id, none when it is not there.
  std::shared_ptr<Pty> ptyLocked(Guest& g, uint32_t id);
  void listLocked(const Guest& g);
  void prefaceLocked(int stream, Pty& p, const sv1::AttachRequest::Resume& want);
  void controlLocked(const std::string& session, Guest& g, const sv1::AttachRequest::PtyControl& c);

  std::shared_ptr<Pty> spawn(int rows, int cols);
  void read(std::string session, std::shared_ptr<Pty> pty);
  // Under mu_: counts, keeps and sends output of the session's PTY.
  void outputLocked(const std::string& session, Pty& pty, const std::string& bytes);
  std::string sessionOf(int stream);

  SessionsFake* fake_;
  Options o_;
  std::string home_;
  std::mutex mu_;
  std::map<std::string, Guest> guests_;
  uint64_t nextIncarnation_ = 7;
  bool closing_ = false;
};

}  // namespace zolva::fake::sessions
