// The attach stream's services against the Sessions fake: the hand-off when
// the server drains, the workspace upload and the clipboard.
#include <map>
#include <regex>
#include <set>

#include "base/gotext.h"
#include "develop/attach/clipboard.h"
#include "develop/attach/upload.h"
#include "develop/session/phrases.h"
#include "develop/workspace/workspace.h"
#include "sandbox/runtime/session/v1/session.pb.h"
#include "services_fixture.h"

namespace zolva::develop::attach::testing {
namespace {

using Chunk = sv1::AttachRequest::WorkspaceChunk;

// ---------------------------------------------------------------------------
// Workspace upload.

sv1::AttachResponse::Opened pending(bool gzip) {
  sv1::AttachResponse::Opened op;
  // Pending means that the session waits for the client to send a workspace. The list of encodings
  // is left empty unless gzip is wanted, so pending(false) leads to a plain tar.
  op.set_workspace_pending(true);
  if (gzip) op.add_workspace_encodings(Chunk::GZIP);
  return op;
}

// The reply and the target folder are scripted before the attach starts, because startWith runs
// the attach on its own thread at once. clocked() also has to come first: startWith uses
// attacher_, and detach() types "~.", which needs the escape character that clocked() sets.
TEST_F(ServicesTest, WholeDirectoryGoesInFullChunksAndIsUnpackedThere) {
  std::string src = dir("plain"), dst = dir("unpacked");
  // Files of 1025 bytes do not fill whole 512-byte tar blocks, so each needs padding, and the big
  // file spreads the tar over several chunks. Each file has its own letter, so that contents
  // swapped between files would show: f3 holds 'a' + 3 = 'd'.
  for (int i = 0; i < 12; ++i) writeFile(src + "/f" + std::to_string(i), std::string(1025, char('a' + i)));
  writeFile(src + "/big", std::string(70000, 'z'));
  fake_.ScriptOpened(pending(false));
  fake_.SetWorkspaceDir(dst);
  ScriptedGuest& guest = scripted();
  clocked();
  Workspace ws;
  ws.Dir = src;
  Status st = uploadThenDetach(ws, guest);
  // A run ended by the user's escape returns an error that carries Detach, so the good end of
  // these tests is a failed Status of that kind. Another error, such as a broken upload, gives
  // null here and prints its message.
  ASSERT_NE(st.error().As<Detach>(), nullptr) << st.error().Message();

  auto uploads = fake_.Uploads();
  ASSERT_EQ(uploads.size(), 1u);
  const auto& up = uploads[0];
  EXPECT_EQ(up.format, Chunk::FULL_TAR);
  EXPECT_EQ(up.encoding, Chunk::ENCODING_UNSPECIFIED);
  // Guards the loops below: with fewer chunks the check for full ones would prove little or
  // nothing.
  ASSERT_GE(up.chunks.size(), 3u);
  // The last chunk holds the remainder and is left out here. Writing i + 1 < size() rather than i
  // < size() - 1 keeps the unsigned arithmetic from wrapping on an empty list.
  for (size_t i = 0; i + 1 < up.chunks.size(); ++i) EXPECT_EQ(up.chunks[i], kChunkSize) << i;
  EXPECT_LE(up.chunks.back(), kChunkSize);
  // Format and encoding travel on the first chunk alone; a tag on a later one would announce them
  // again in the middle of the tar.
  EXPECT_TRUE(up.tagged[0]);
  for (size_t i = 1; i < up.tagged.size(); ++i) EXPECT_FALSE(up.tagged[i]) << i;
  EXPECT_EQ(readFile(dst + "/f3"), std::string(1025, 'd'));
  EXPECT_EQ(readFile(dst + "/big"), std::string(70000, 'z'));
  std::string err = err_.get();
  EXPECT_NE(err.find("Syncing " + src + " into the session (not a git checkout: sending everything) …"),
            std::string::npos)
      << err;
  // The size counts file contents without tar headers or padding, in units of 1000: 12 * 1025 +
  // 70000 = 82300 bytes, shown as 82.3 kB. The 13 files are the twelve small ones and big. The
  // time varies from run to run, so a pattern matches it.
  EXPECT_TRUE(std::regex_search(err, std::regex("Synced 82\\.3 kB, 13 files in [0-9.]+m?s\n"))) << err;
  // No keys are read before the workspace is there.
  EXPECT_EQ(guest.typed(), "");
}

// The session offers gzip when it opens and then turns down the gzip upload. The attach has to
// open a second stream and send the same folder again without compression, hence the 2 passed as
// the number of opens to wait for.
TEST_F(ServicesTest, RefusedGzipIsSentPlainOnTheNextStream) {
  std::string src = dir("gz"), dst = dir("gz-out");
  writeFile(src + "/only", "one file\n");
  fake_.ScriptOpened(pending(true));
  fake_.SetWorkspaceDir(dst);
  fake_.RefuseGzip(true);
  ScriptedGuest& guest = scripted();
  clocked();
  Workspace ws;
  ws.Dir = src;
  Status st = uploadThenDetach(ws, guest, 2);
  ASSERT_NE(st.error().As<Detach>(), nullptr) << st.error().Message();
  EXPECT_EQ(guest.openCount(), 2u);
  // The first stream's first chunk offered gzip; the session refused it.
  EXPECT_EQ(firstChunk(0).encoding(), Chunk::GZIP);
  auto uploads = fake_.Uploads();
  ASSERT_EQ(uploads.size(), 1u);
  // Streams count from 0, so 1 is the retry. The refused attempt on stream 0 leaves no upload of
  // its own, which is why the list has one entry.
  EXPECT_EQ(uploads[0].stream, 1);
  EXPECT_EQ(uploads[0].encoding, Chunk::ENCODING_UNSPECIFIED);
  EXPECT_EQ(readFile(dst + "/only"), "one file\n");
  // "one file" and its newline make 9 bytes. A single file also takes the singular word.
  EXPECT_NE(err_.get().find("Synced 9 B, 1 file in "), std::string::npos) << err_.get();
  // A refused encoding is answered by opening the next stream at once, with no back-off in
  // between.
  EXPECT_TRUE(sleeps().empty());
}

TEST_F(ServicesTest, GzipUploadArrivesWhole) {
  std::string src = dir("gzok"), dst = dir("gzok-out");
  std::string text;
  // The numbers 0 to 19999 with their newlines come to 108890 bytes of very regular text, which
  // gzip shrinks well.
  for (int i = 0; i < 20000; ++i) text += std::to_string(i) + "\n";
  writeFile(src + "/numbers", text);
  fake_.ScriptOpened(pending(true));
  fake_.SetWorkspaceDir(dst);
  ScriptedGuest& guest = scripted();
  clocked();
  Workspace ws;
  ws.Dir = src;
  ASSERT_NE(uploadThenDetach(ws, guest).error().As<Detach>(), nullptr);
  auto up = fake_.Uploads().at(0);
  EXPECT_EQ(up.encoding, Chunk::GZIP);
  // The plain tar would be larger than the text itself because of its headers, so fewer bytes on
  // the wire than text.size() shows that compression really took place and not just that the tag
  // was set.
  EXPECT_LT(up.wire, int64_t(text.size()));
  EXPECT_EQ(readFile(dst + "/numbers"), text);
}

class DeltaTest : public ServicesTest {
 protected:
  // A checkout with a commit the session holds and a change beyond it.
  std::string checkout(sv1::WorkspaceBase& base) {
    // Builds the repository in the order the delta needs: commit, record that commit as the base,
    // then change the file. The remote is an entry in the git configuration; nothing here fetches
    // from it or pushes to it.
    std::string d = repo("web");
    git(d, {"remote", "add", "origin", "https://github.com/acme/web"});
    writeFile(d + "/a.txt", "base\n");
    git(d, {"add", "a.txt"});
    git(d, {"commit", "-q", "-m", "base"});
    // rev-parse ends its output with a newline, which has to go before the hash can serve as a
    // commit id.
    base.set_commit(gotext::TrimSpace(git(d, {"rev-parse", "HEAD"})));
    // The base names the same repository as the origin remote, in its normalized form, so that the
    // two can be matched.
    base.set_repository(*NormalizeRepo("https://github.com/acme/web"));
    // This edit stays uncommitted. HEAD is still the base, so the delta has 0 commits and 1
    // changed file, the counts that the confirmed upload prints.
    writeFile(d + "/a.txt", "changed\n");
    return d;
  }
  // Goes through the real planning steps on the checkout instead of filling in a Workspace by
  // hand, so the delta tests cover what git reports about the folder as well.
  Workspace planned(const std::string& d) {
    Ref ref;
    ref.Kind = develop::Kind::Directory;
    ref.Dir = d;
    auto local = Git{}.Local(ctx_, ref);
    EXPECT_TRUE(local.ok());
    auto ws = PlanWorkspace(ctx_, Git{}, *local);
    EXPECT_TRUE(ws.ok()) << (ws ? "" : ws.error().Message());
    return *ws;
  }
};

TEST_F(DeltaTest, DeltaOverTheBaseIsAnnouncedAndConfirmed) {
  sv1::WorkspaceBase base;
  std::string d = checkout(base);
  auto op = pending(false);
  *op.mutable_workspace_base() = base;
  fake_.ScriptOpened(op);
  ScriptedGuest& guest = scripted();
  clocked();
  Workspace ws = planned(d);
  ASSERT_NE(uploadThenDetach(ws, guest).error().As<Detach>(), nullptr);
  EXPECT_EQ(fake_.Uploads().at(0).format, Chunk::DELTA_TAR);
  std::string err = err_.get();
  // Messages name the base as repository@commit with the shortened hash. It is computed from the
  // base because the commit id differs between runs: the commit time is part of it.
  std::string over = base.repository() + "@" + Short(base.commit());
  EXPECT_NE(err.find("Syncing " + d + " as a delta over " + over + " …\n"), std::string::npos) << err;
  EXPECT_NE(err.find("Synced delta over " + over + ": 0 commits, 1 files ("), std::string::npos) << err;
}

// The first stream carries the delta and has it refused; the second must bring the full tar.
// Uploads() then lists the full one alone, so the format of the first attempt is read from the
// requests logged for stream 0.
TEST_F(DeltaTest, RefusedDeltaSendsTheWholeDirectoryNext) {
  sv1::WorkspaceBase base;
  std::string d = checkout(base);
  auto op = pending(false);
  *op.mutable_workspace_base() = base;
  fake_.ScriptOpened(op);
  fake_.RefuseDelta(1);
  ScriptedGuest& guest = scripted();
  clocked();
  Workspace ws = planned(d);
  ASSERT_NE(uploadThenDetach(ws, guest, 2).error().As<Detach>(), nullptr);
  auto uploads = fake_.Uploads();
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].format, Chunk::FULL_TAR);
  EXPECT_EQ(firstChunk(0).format(), Chunk::DELTA_TAR);
  EXPECT_NE(err_.get().find("Sending the whole directory rather than a delta over " + Short(base.commit()) +
                            ": the session could not apply the last delta (fake: the delta does not apply)\n"),
            std::string::npos)
      << err_.get();
  // The caller's workspace is left as it was.
  EXPECT_EQ(ws.deltaFailed, "");
}

TEST_F(ServicesTest, SessionWithoutWorkspaceToSendIsRefused) {
  fake_.ScriptOpened(pending(false));
  scripted();
  clocked();
  // No detach is typed here: the attach has to give up by itself once it learns that a workspace
  // is awaited and it was given none. If it waited instead, get() would block.
  Status st = startWith(Context::Background(), nullptr).get();
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(Is(st.error(), ErrAwaitsWorkspace())) << st.error().Message();
}

// ---------------------------------------------------------------------------
// The wait for a live session on the progress line.

TEST_F(ServicesTest, WaitShowsOnTheProgressLineAndClearsItWhenLive) {
  // The parked state must be stored before startWith, whose thread looks the session up and hands
  // that record to the attach.
  auto s = *fake_.Find(kName);
  s.set_phase(sv1::PARKED);
  s.set_message("waking the host");
  fake_.Put(s);
  scripted();
  Options o;
  o.Progress = true;
  o.Look.On = true;
  // The fake clock moves by the length of each sleep and by nothing else, so the elapsed time on
  // the line is exact: 0.0s before the first poll and 200ms after it.
  onFakeClock(o);
  auto run = startWith(Context::Background(), nullptr);
  // The heartbeat at the start brings the session back: live at the first
  // poll, 200 ms on the attach's clock (a few real milliseconds).
  waitFor([&] { return err_.get().find("Resumed app in ") != std::string::npos; });
  detach();
  ASSERT_NE(run.get().error().As<Detach>(), nullptr);
  std::string err = err_.get();
  // The line stands in for the start line and messages go above it.
  EXPECT_EQ(err.find("Resuming app …"), std::string::npos) << err;
  // Each redraw starts with a carriage return and the escape that erases to the end of the line.
  // The message therefore wipes the progress line before it prints, and the final line replaces
  // the last redraw.
  size_t line = err.find("\r\x1b[K⠋ Resuming app, 0.0s");
  size_t message = err.find("\r\x1b[Kapp: waking the host\n");
  size_t done = err.find("\r\x1b[K✓ Resumed app in 200ms\n");
  ASSERT_NE(line, std::string::npos) << err;
  ASSERT_NE(message, std::string::npos) << err;
  ASSERT_NE(done, std::string::npos) << err;
  EXPECT_LT(line, message);
  EXPECT_LT(message, done);
}

// ---------------------------------------------------------------------------
// Hand-off.

TEST_F(ServicesTest, ReadyHandOffKeepsTheTerminalAndResumesAtTheOffset) {
  fs::ShellGuest& guest = shell();
  clocked();
  LogSink log;
  auto run = startWith(log.ctx(), nullptr);
  waitFor([&] { return guest.StreamOf(kName) == 0; });
  // The echoed input shows $((6*7))x, while 42x appears when the shell has evaluated it. Waiting
  // for 42x therefore proves a round trip, and its count of 1 at the end proves that the resumed
  // stream did not replay the output.
  type("echo $((6*7))x\r");
  waitFor([&] { return out_.get().find("42x") != std::string::npos; });
  std::this_thread::sleep_for(milliseconds(300));  // the prompt after it
  // Taken once the prompt has settled and before the drain, since later output would move the
  // offset and the comparison with the resume request would fail.
  int64_t offset = guest.Offset(kName);
  fake_.SetHandoff(fs::SessionsFake::Handoff::Ready);
  fake_.Drain();
  waitFor([&] { return guest.StreamOf(kName) == 1; });
  type("echo $((7*8))y\r");
  waitFor([&] { return out_.get().find("56y") != std::string::npos; });
  detach();
  Status st = run.get();
  ASSERT_NE(st.error().As<Detach>(), nullptr) << st.error().Message();

  auto second = streamRequests(1);
  ASSERT_GE(second.size(), 2u);
  // The new stream opens as a hand-off without a resume point, and the resume follows as a
  // separate second request. Its offset equals the one noted before the drain, so output is
  // neither lost nor repeated.
  EXPECT_TRUE(second[0].open().handoff());
  EXPECT_FALSE(second[0].open().has_resume());
  ASSERT_TRUE(second[1].has_resume());
  EXPECT_EQ(second[1].resume().offset(), offset);
  std::string out = out_.get();
  EXPECT_EQ(count(out, "42x"), 1u) << out;
  EXPECT_EQ(count(out, "56y"), 1u) << out;
  // The user must not notice the change of streams, so no word about reconnecting may appear.
  EXPECT_EQ(err_.get().find("reconnect"), std::string::npos) << err_.get();
  EXPECT_EQ(fake_.Calls("AttachSession").size(), 2u);
}

TEST_F(ServicesTest, HandOffAnsweredWithOutputIsRefusedAndTheOldStreamGoesOn) {
  fs::ShellGuest& guest = shell();
  clocked();
  LogSink log;
  auto run = startWith(log.ctx(), nullptr);
  waitFor([&] { return guest.StreamOf(kName) == 0; });
  fake_.SetHandoff(fs::SessionsFake::Handoff::Stdout);
  fake_.Drain();
  waitFor([&] { return log.out.str().find("keeping the draining stream") != std::string::npos; });
  // Typing after the refused hand-off checks that the draining stream still carries input and
  // output both ways.
  type("echo $((6*7))x\r");
  waitFor([&] { return out_.get().find("42x") != std::string::npos; });
  detach();
  ASSERT_NE(run.get().error().As<Detach>(), nullptr);
  // One call for the attach and one for the hand-off: an answer of the wrong kind is not tried
  // again, unlike the unavailable server in the next test.
  EXPECT_EQ(fake_.Calls("AttachSession").size(), 2u);
  EXPECT_NE(log.out.str().find(std::string("handing the attach to ") + kName +
                               " off: the handoff stream opened with *sessionv1.AttachResponse_Stdout, not "
                               "handoff_ready; keeping the draining stream"),
            std::string::npos)
      << log.out.str();
  // The output that arrived on the refused stream is dropped and must not show up in the terminal.
  EXPECT_EQ(out_.get().find("fake: not a hand-off"), std::string::npos);
}

TEST_F(ServicesTest, UnavailableHandOffIsTriedWithBackOffUntilItsWindowCloses) {
  ScriptedGuest& guest = scripted();
  onFakeClock();
  LogSink log;
  auto run = startWith(log.ctx(), nullptr);
  waitFor([&] { return guest.openCount() == 1; });
  std::this_thread::sleep_for(milliseconds(100));
  fake_.SetHandoff(fs::SessionsFake::Handoff::Unavailable);
  fake_.Drain();
  waitFor([&] { return log.out.str().find("no handoff_ready in time") != std::string::npos; });
  detach();
  ASSERT_NE(run.get().error().As<Detach>(), nullptr);
  // The waits double from 500 ms up to a ceiling of 5 s. After 0.5 + 1 + 2 + 4 + 4 * 5 = 27.5 s
  // the next 5 s would pass the 30 s window, so the last wait is cut to 2.5 s. On the fake clock
  // this takes a few real milliseconds.
  EXPECT_EQ(clock_.sleeps(), (std::vector<Duration>{milliseconds(500), seconds(1), seconds(2), seconds(4), seconds(5),
                                                    seconds(5), seconds(5), seconds(5), milliseconds(2500)}));
  // The first attach plus nine hand-off attempts, as many as there are waits above.
  EXPECT_EQ(fake_.Calls("AttachSession").size(), 1u + 9u);
  EXPECT_NE(log.out.str().find("no handoff_ready in time: rpc error: code = Unavailable"), std::string::npos)
      << log.out.str();
}

// ---------------------------------------------------------------------------
// Clipboard.

std::string osc52(const std::string& text) {
  // Encodes base64 by hand and wraps it in the OSC 52 sequence that programs use to set the
  // clipboard through the terminal. "copy 1" is two groups of three bytes and becomes Y29weSAx
  // without padding.
  static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  // Comparing i + 2 with the size, rather than i with size - 2, keeps texts shorter than two bytes
  // from wrapping the unsigned value.
  for (; i + 2 < text.size(); i += 3) {
    // Three bytes make 24 bits, read out as four groups of six from the top. The uint8_t casts
    // matter where char is signed: a byte of 0x80 or more would otherwise spread its sign over its
    // neighbours.
    uint32_t v = (uint8_t(text[i]) << 16) | (uint8_t(text[i + 1]) << 8) | uint8_t(text[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += k[(v >> s) & 63];
  }
  // One byte left over gives two characters and two padding signs: "a" becomes YQ==. Two bytes
  // left over give three characters and one sign. An empty text or a multiple of three takes
  // neither branch.
  if (i + 1 == text.size()) {
    uint32_t v = uint8_t(text[i]) << 16;
    out += k[(v >> 18) & 63];
    out += k[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == text.size()) {
    uint32_t v = (uint8_t(text[i]) << 16) | (uint8_t(text[i + 1]) << 8);
    out += k[(v >> 18) & 63];
    out += k[(v >> 12) & 63];
    out += k[(v >> 6) & 63];
    out += '=';
  }
  return "\x1b]52;c;" + out + "\a";
}

class ClipboardTest : public ServicesTest {
 protected:
  void SetUp() override {
    // Comes first because it creates root_, under which dir() puts the two folders.
    ServicesTest::SetUp();
    bin_ = dir("bin");
    store_ = dir("copies");
    // Copied into a string before PATH is changed, since setenv may invalidate the pointer from
    // getenv. An unset PATH is kept as empty.
    oldPath_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (bin_ + ":" + oldPath_).c_str(), 1);
    ::setenv("DISPLAY", ":0", 1);
    ::unsetenv("WAYLAND_DISPLAY");
  }
  // PATH goes back before the base class deletes the scratch folder that holds bin_, so it does
  // not go on naming a removed directory.
  void TearDown() override {
    ::setenv("PATH", oldPath_.c_str(), 1);
    ServicesTest::TearDown();
  }
  // An xclip that keeps each input in a numbered file (slowly, so that
  // copies queue behind it), or fails.
  void helper(bool fails) {
    std::string script = "#!/bin/sh\n";
    if (fails) {
      // Reads all of its input before failing, so that the writer sees the exit status and the
      // message rather than a broken pipe. The run of quotes closes the shell string, adds an
      // apostrophe and opens the string again.
      script += "cat >/dev/null\necho 'Error: Can'\"'\"'t open display: :0' >&2\nexit 1\n";
    } else {
      // The number of files already there becomes the next number, so the first copy is copy0.
      // This relies on the helpers running one after another; two at once could count the same
      // files and share a name.
      script += "n=$(ls '" + store_ + "' | wc -l)\ncat > '" + store_ + "/copy'$n\nsleep 0.3\n";
    }
    writeFile(bin_ + "/xclip", script);
    ::chmod((bin_ + "/xclip").c_str(), 0755);
  }
  // Reads copy0, copy1 and so on up to the first number that is missing, so the result is in the
  // order in which the helper ran.
  std::vector<std::string> copies() {
    std::vector<std::string> out;
    for (int i = 0;; ++i) {
      std::string p = store_ + "/copy" + std::to_string(i);
      if (!stdfs::exists(p)) break;
      out.push_back(readFile(p));
    }
    return out;
  }
  std::string bin_, store_, oldPath_;
};

TEST_F(ClipboardTest, BurstOfSixKeepsFourAndWritesTheFirstAndTheNewest) {
  helper(false);
  ScriptedGuest& guest = scripted();
  Options o;
  o.Clipboard = SystemClipboard;
  clocked(o);
  auto run = startWith(Context::Background(), nullptr);
  waitFor([&] { return guest.openCount() == 1; });
  std::string six;
  // All six copies travel in one frame and so arrive as one burst. Copies 5 and 6 are over the
  // limit of four. Copy 1 occupies the slow helper, and of those waiting behind it the newest,
  // copy 4, replaces 2 and 3.
  for (int i = 1; i <= 6; ++i) six += osc52("copy " + std::to_string(i));
  sv1::AttachResponse frame;
  frame.set_stdout("before" + six + "after");
  fake_.PushTo(fake_.NewestStream(), frame);
  waitFor([&] { return copies().size() == 2; });
  detach();
  ASSERT_NE(run.get().error().As<Detach>(), nullptr);
  EXPECT_EQ(copies(), (std::vector<std::string>{"copy 1", "copy 4"}));
  std::string out = out_.get();
  // The sequences are taken out of the output, so the text on either side of them joins up.
  EXPECT_NE(out.find("beforeafter"), std::string::npos) << out;
  EXPECT_TRUE(std::regex_match(
      attacher_->clipboardNote(),
      std::regex("clipboard: refused a copy at [0-9]{2}:[0-9]{2}: over 4 copies in a burst \\(one a second after\\)")))
      << attacher_->clipboardNote();
}

TEST_F(ClipboardTest, ReadRequestsAndFailingHelpersAreReported) {
  helper(true);
  ScriptedGuest& guest = scripted();
  Options o;
  o.Clipboard = SystemClipboard;
  clocked(o);
  auto run = startWith(Context::Background(), nullptr);
  waitFor([&] { return guest.openCount() == 1; });
  sv1::AttachResponse frame;
  // A question mark in place of the data asks for the clipboard's contents. It is refused, while
  // the copy behind it in the same frame still goes to the helper and fails there. The note then
  // tells of the later event, the failure.
  frame.set_stdout("\x1b]52;c;?\a" + osc52("secret-ish"));
  fake_.PushTo(fake_.NewestStream(), frame);
  waitFor([&] { return err_.get().find("could not write this machine's clipboard") != std::string::npos; });
  detach();
  ASSERT_NE(run.get().error().As<Detach>(), nullptr);
  std::string err = err_.get();
  EXPECT_NE(err.find("refused a clipboard read"), std::string::npos) << err;
  EXPECT_NE(err.find("could not write this machine's clipboard: xclip: exit status 1: Error: Can't open display: :0"),
            std::string::npos)
      << err;
  EXPECT_TRUE(std::regex_match(attacher_->clipboardNote(),
                               std::regex("clipboard: could not write this machine's clipboard at [0-9:]{5} \\(xclip: "
                                          "exit status 1: Error: Can't open display: :0\\)")))
      << attacher_->clipboardNote();
}

// With --clipboard=false a copy must not reach the local terminal either,
// which could write this machine's clipboard itself; without a helper on a
// machine that wants one, it passes on to the terminal.
TEST_F(ClipboardTest, SwitchedOffCopiesNeverReachTheTerminal) {
  struct Case {
    bool off;
    bool passes;
  } cases[] = {{true, false}, {false, true}};
  // Both cases share one fixture, so the output is cleared and opens are counted from the value
  // before the run, whether or not the guest has been used already.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.off);
    out_.clear();
    ScriptedGuest& guest = scripted();
    Options o;
    o.ClipboardOff = c.off;
    clocked(o);
    size_t before = guest.openCount();
    auto run = startWith(Context::Background(), nullptr);
    waitFor([&] { return guest.openCount() == before + 1; });
    sv1::AttachResponse frame;
    frame.set_stdout("x" + osc52("pwned") + "y");
    fake_.PushTo(fake_.NewestStream(), frame);
    // The y follows the copy in the frame, and the encoded copy, cHduZWQ=, contains no y. Seeing
    // one means that the sequence has already been handled.
    waitFor([&] { return out_.get().find('y') != std::string::npos; });
    detach();
    ASSERT_NE(run.get().error().As<Detach>(), nullptr);
    EXPECT_EQ(out_.get().find("\x1b]52") != std::string::npos, c.passes) << out_.get();
  }
}

// Without a helper the copies go to the terminal under the helper's burst
// and size limits, each one noted on the row.
TEST_F(ClipboardTest, WithoutAHelperCopiesPassOnLimitedAndNoted) {
  ScriptedGuest& guest = scripted();
  Options o;
  clocked(o);
  auto run = startWith(Context::Background(), nullptr);
  waitFor([&] { return guest.openCount() == 1; });
  std::string six;
  for (int i = 1; i <= 6; ++i) six += osc52("copy " + std::to_string(i));
  sv1::AttachResponse frame;
  // The last copy is one byte over 2^20 bytes. It comes after the burst is spent, yet the note at
  // the end gives its size as the reason, not the burst.
  frame.set_stdout("before" + six + osc52(std::string((1u << 20) + 1, 'x')) + "after");
  fake_.PushTo(fake_.NewestStream(), frame);
  waitFor([&] { return out_.get().find("after") != std::string::npos; });
  detach();
  ASSERT_NE(run.get().error().As<Detach>(), nullptr);
  std::string out = out_.get();
  size_t passed = 0;
  // Counts by the opening of the sequence. The first four copies pass, so copy 4 is present and
  // copy 5 is the first one held back.
  for (size_t at = out.find("\x1b]52;"); at != std::string::npos; at = out.find("\x1b]52;", at + 1)) ++passed;
  EXPECT_EQ(passed, 4u) << "four of a burst, none over the size cap";
  EXPECT_NE(out.find(osc52("copy 4")), std::string::npos);
  EXPECT_EQ(out.find(osc52("copy 5")), std::string::npos);
  std::string err = err_.get();
  EXPECT_NE(err.find("(no clipboard helper on this machine); the copy went to the terminal"), std::string::npos)
      << err;
  EXPECT_TRUE(std::regex_match(attacher_->clipboardNote(),
                               std::regex("clipboard: refused a copy over the 1.0 MB limit at [0-9:]{5}")))
      << attacher_->clipboardNote();
}

TEST(ClipboardCommand, RowsAreTriedInOrder) {
  struct Case {
    std::string os;
    std::map<std::string, std::string> env;
    std::set<std::string> found;
    std::string want;  // the argv joined by blanks, or the error
  } cases[] = {
      {"darwin", {}, {}, "pbcopy"},
      {"linux", {{"WAYLAND_DISPLAY", "w"}}, {"wl-copy"}, "wl-copy"},
      {"linux", {{"WAYLAND_DISPLAY", "w"}, {"DISPLAY", ":0"}}, {"xclip"}, "xclip -selection clipboard -in"},
      {"linux", {{"WAYLAND_DISPLAY", "w"}, {"DISPLAY", ":0"}}, {"xsel"}, "xsel --clipboard --input"},
      {"linux", {{"DISPLAY", ":0"}}, {"xclip", "xsel"}, "xclip -selection clipboard -in"},
      {"linux", {}, {"xclip", "wl-copy"}, "no clipboard helper on this machine"},
      {"windows", {{"DISPLAY", ":0"}}, {"xclip"}, "no clipboard helper on this machine"},
  };
  // The environment and the installed programs are passed in as functions, so the result does not
  // depend on the machine that runs the test. A Wayland session without wl-copy falls back to the
  // X helpers if DISPLAY is set; with neither variable set, installed helpers are ignored.
  for (const Case& c : cases) {
    auto got = clipboardCommand(
        c.os,
        [&](std::string_view k) {
          auto it = c.env.find(std::string(k));
          // An unset variable reads as an empty string.
          return it == c.env.end() ? std::string() : it->second;
        },
        [&](std::string_view p) { return c.found.count(std::string(p)) > 0; });
    std::string text = got.ok() ? gotext::Join(*got, " ") : got.error().Message();
    EXPECT_EQ(text, c.want) << c.os;
  }
}

TEST(TokenBucket, BurstOfFourThenOneASecond) {
  Time now = Time(seconds(100));
  TokenBucket b(1.0, 4, [&] { return now; });
  std::string got;
  // The bucket starts full with 4 tokens and the clock stands still, so six tries give yyyynn. One
  // second adds one token, which the next try takes, and the last finds none: yn.
  for (int i = 0; i < 6; ++i) got += b.take() ? 'y' : 'n';
  now += seconds(1);
  got += b.take() ? 'y' : 'n';
  got += b.take() ? 'y' : 'n';
  EXPECT_EQ(got, "yyyynnyn");
}

}  // namespace
}  // namespace zolva::develop::attach::testing
