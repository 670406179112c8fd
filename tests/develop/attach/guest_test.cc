// The fake's shell guest on its own: what an open that asks to resume gets
// back after more output than the replay ring keeps.
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <optional>

#include "run_fixture.h"
#include "sandbox/runtime/session/v1/session.pb.h"

namespace zolva::develop::attach::testing {
namespace {

struct Answer {
  sv1::AttachResponse::Preface preface;
  std::string out;       // stdout after the preface
  std::string snapshot;  // the repaint, when one came
};

class GuestFixture : public RunFixture {
 protected:
  void SetUp() override {
    RunFixture::SetUp();
    // A guest that prints nothing itself, so only injected output counts.
    ASSERT_GE(fd_ = ::mkstemp(script_), 0);
    const std::string text = "#!/bin/sh\nexec sleep 600\n";
    ASSERT_EQ(::write(fd_, text.data(), text.size()), ssize_t(text.size()));
    ::close(fd_);
    ASSERT_EQ(::chmod(script_, 0700), 0);
    fs::ShellGuest::Options o;
    o.ring = 4096;
    o.shell = script_;
    shell_ = std::make_unique<fs::ShellGuest>(&fake_, o);
    fake_.SetGuest(shell_.get());
  }
  void TearDown() override {
    streams_.clear();
    RunFixture::TearDown();
    ::unlink(script_);
  }

  // Opens a stream (resuming at `at` when given) and reads the preface,
  // then `want` bytes of output or the snapshot it announces.
  Answer open(std::optional<sv1::AttachRequest::Resume> at, size_t want) {
    Answer a;
    auto s = client_->sessions().AttachSession(Context::Background());
    EXPECT_TRUE(s.ok());
    if (!s.ok()) return a;
    sv1::AttachRequest req;
    req.mutable_open()->set_name(kName);
    req.mutable_open()->set_rows(24);
    req.mutable_open()->set_cols(80);
    if (at) *req.mutable_open()->mutable_resume() = *at;
    EXPECT_TRUE((*s)->Send(req).ok());
    bool prefaced = false;
    for (;;) {
      if (prefaced && !a.preface.snapshot() && a.out.size() >= want) break;
      auto got = (*s)->Recv();
      if (!got.ok() || !got->has_value()) break;
      const sv1::AttachResponse& r = **got;
      if (r.has_preface()) {
        a.preface = r.preface();
        prefaced = true;
      } else if (r.has_stdout()) {
        a.out += r.stdout();
      } else if (r.has_pty_snapshot()) {
        a.snapshot = r.pty_snapshot().data();
        break;
      }
    }
    streams_.push_back(std::move(*s));
    return a;
  }

  char script_[32] = "/tmp/zolva-quiet-guest-XXXXXX";
  int fd_ = -1;
  std::vector<std::unique_ptr<platform::sandbox::AttachStream>> streams_;
};

TEST_F(GuestFixture, ResumesInsideTheRingAndRepaintsOutsideIt) {
  Answer first = open(std::nullopt, 0);
  EXPECT_EQ(first.preface.start(), 0);
  EXPECT_FALSE(first.preface.resumed());
  EXPECT_FALSE(first.preface.snapshot());
  const uint64_t incarnation = first.preface.incarnation();

  // A megabyte in one piece, which keeps the screen busy for a while, then
  // 200 numbered lines of 50 bytes in chunks of ten: the ring is cut at
  // once and again and again.
  std::string all;
  for (int i = 0; i < (1 << 20) / 8; ++i) all += "filler\r\n";
  shell_->InjectStdout(kName, all);
  for (int chunk = 0; chunk < 20; ++chunk) {
    std::string bytes;
    for (int i = chunk * 10; i < chunk * 10 + 10; ++i) bytes += fmt::format("{:<48}\r\n", fmt::format("line {:04}", i));
    shell_->InjectStdout(kName, bytes);
    all += bytes;
  }
  const int64_t total = int64_t(all.size());
  ASSERT_EQ(shell_->Offset(kName), total);

  struct Case {
    const char* what;
    int64_t offset;
    bool sameIncarnation;
    bool resumed;
  } cases[] = {
      // First, while the screen may still be catching up.
      {"another incarnation", total, false, false},
      {"at the end", total, true, true},
      {"inside", total - 1000, true, true},
      {"at the ring's first byte", total - 4096, true, true},
      {"one byte before the ring", total - 4097, true, false},
      {"at the start", 0, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sv1::AttachRequest::Resume at;
    at.set_incarnation(c.sameIncarnation ? incarnation : incarnation + 1);
    at.set_offset(c.offset);
    Answer got = open(at, c.resumed ? size_t(total - c.offset) : 0);
    EXPECT_EQ(got.preface.incarnation(), incarnation);
    EXPECT_EQ(got.preface.resumed(), c.resumed);
    if (c.resumed) {
      EXPECT_EQ(got.preface.start(), c.offset);
      EXPECT_EQ(got.out, all.substr(size_t(c.offset)));
      continue;
    }
    // The repaint shows the screen as it stands after every byte counted.
    EXPECT_TRUE(got.preface.snapshot());
    EXPECT_EQ(got.preface.start(), total);
    EXPECT_NE(got.snapshot.find("line 0199"), std::string::npos);
    EXPECT_NE(got.snapshot.find("line 0177"), std::string::npos);
    EXPECT_EQ(got.snapshot.find("line 0100"), std::string::npos);
  }
}

}  // namespace
}  // namespace zolva::develop::attach::testing
