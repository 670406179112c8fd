// The workspace upload's pieces: how bytes become chunks, the status texts
// and the progress line.
#include <gtest/gtest.h>
#include <zlib.h>

#include "capture.h"
#include "develop/attach/upload.h"
#include "sandbox/runtime/session/v1/session.pb.h"

namespace zolva::develop::attach::testing {
namespace {

using namespace std::chrono;
using Chunk = sv1::AttachRequest::WorkspaceChunk;

struct Sent {
  std::vector<sv1::AttachRequest> chunks;
  // The returned function holds a pointer to this object, so a Sent must stay in place for as long
  // as a sender uses it.
  SendFunc send() {
    return [this](const sv1::AttachRequest& r) {
      chunks.push_back(r);
      return OkStatus();
    };
  }
};

std::string gunzip(const std::string& in) {
  z_stream z{};
  // 15 is zlib's largest window, and adding 16 makes it expect a gzip header and trailer.
  inflateInit2(&z, 15 + 16);
  // The output is fixed at 1 MiB and filled by one inflate call, so a larger result fails the
  // Z_STREAM_END check.
  std::string out(1 << 20, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = uInt(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = uInt(out.size());
  EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(out.size() - z.avail_out);
  inflateEnd(&z);
  return out;
}

TEST(ChunkSender, CutsIntoFullChunksWithTheFormatOnTheFirstAndTheLastMarked) {
  struct Case {
    size_t bytes;
    // Full chunks go out before the end is known, so 65536 bytes need a third, empty chunk to
    // carry the last mark. Empty input still sends one chunk, both first and last, and 40000
    // leaves 40000 - 32768 = 7232 for the second.
    std::vector<size_t> sizes;
  } cases[] = {
      {65536, {32768, 32768, 0}},
      {10, {10}},
      {0, {0}},
      {40000, {32768, 7232}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    Sent sent;
    ChunkSender cs(sent.send(), Chunk::FULL_TAR, Chunk::ENCODING_UNSPECIFIED);
    std::string data(c.bytes, 'x');
    // Written in uneven pieces, as a tar writer does.
    for (size_t at = 0; at < data.size(); at += 1000) ASSERT_TRUE(cs.Write(data.substr(at, 1000)).ok());
    ASSERT_TRUE(cs.finish().ok());
    ASSERT_EQ(sent.chunks.size(), c.sizes.size());
    for (size_t i = 0; i < c.sizes.size(); ++i) {
      const auto& ch = sent.chunks[i].workspace_chunk();
      EXPECT_EQ(ch.data().size(), c.sizes[i]) << i;
      EXPECT_EQ(ch.last(), i + 1 == c.sizes.size()) << i;
      EXPECT_EQ(ch.format(), i == 0 ? Chunk::FULL_TAR : Chunk::FORMAT_UNSPECIFIED) << i;
    }
  }
}

TEST(ChunkSender, GzipChunksCarryOneStreamOfTheBytes) {
  Sent sent;
  ChunkSender cs(sent.send(), Chunk::DELTA_TAR, Chunk::GZIP);
  std::string data;
  // The digits vary but repeat on every run. The largest product, 49999 * 7919 = 395942081, fits
  // an int, and at most 7 bytes a line keeps the text below gunzip's 1 MiB.
  for (int i = 0; i < 50000; ++i) data += std::to_string(i * 7919 % 100003) + "\n";
  ASSERT_TRUE(cs.Write(data).ok());
  ASSERT_TRUE(cs.finish().ok());
  std::string wire;
  // The pieces are joined before unpacking because chunk borders fall anywhere in the single gzip
  // stream.
  for (const auto& r : sent.chunks) wire += r.workspace_chunk().data();
  EXPECT_EQ(sent.chunks[0].workspace_chunk().encoding(), Chunk::GZIP);
  EXPECT_EQ(sent.chunks[0].workspace_chunk().format(), Chunk::DELTA_TAR);
  EXPECT_LT(wire.size(), data.size());
  EXPECT_EQ(gunzip(wire), data);
}

TEST(ChunkSender, KeepsTheFirstSendError) {
  int calls = 0;
  ChunkSender cs(
      [&](const sv1::AttachRequest&) -> Status {
        return ++calls == 1 ? Status(NewError("stream gone")) : Status(NewError("later"));
      },
      Chunk::FULL_TAR, Chunk::ENCODING_UNSPECIFIED);
  // 40000 bytes overflow one chunk, so Write itself has to send and meets the error. A later
  // failure must not hide the first, which names the real cause.
  EXPECT_FALSE(cs.Write(std::string(40000, 'x')).ok());
  EXPECT_FALSE(cs.finish().ok());
  EXPECT_EQ(cs.sendErr().Message(), "stream gone");
}

// Units are decimal: 1500000 bytes in 2s make 750.0 kB/s. Once everything is sent, the unpacking
// note stands in place of the rate.
TEST(UploadTexts, StatusAndElapsed) {
  struct Case {
    int64_t sent;
    bool gzip, done;
    Duration elapsed;
    std::string want;
  } cases[] = {
      {1500000, true, false, seconds(2), "Syncing: 1.5 MB sent (gzip), 750.0 kB/s, 2.0s"},
      {999, false, false, milliseconds(500), "Syncing: 999 B sent, 0.5s"},
      {12300000, false, true, seconds(65), "Syncing: 12.3 MB sent; the session is unpacking it, 1m05s"},
  };
  for (const Case& c : cases) EXPECT_EQ(uploadStatus(c.sent, c.gzip, c.done, c.elapsed), c.want);

  UploadResult one, twelve;
  one.stats.Files = 1;
  one.stats.Bytes = 9;
  twelve.stats.Files = 12;
  twelve.stats.Bytes = 12300;
  // The closing line cuts to tenths, 340ms to 300ms and 63.42s to 1m3.4s, and says "file" for
  // exactly one.
  EXPECT_EQ(syncedLine(one, milliseconds(340)), "Synced 9 B, 1 file in 300ms");
  EXPECT_EQ(syncedLine(twelve, milliseconds(63420)), "Synced 12.3 kB, 12 files in 1m3.4s");
}

TEST(Progress, LineIsCutToTheWidthAndHidesWhileAMessageIsMidLine) {
  Capture screen, messages;
  Time now = Time(seconds(100));
  Progress p(&screen, [] { return 20; }, [&] { return now; }, hours(1));
  p.begin([](Duration) { return std::string("Syncing: 123456789012345678901234567890"); });
  std::string first = screen.get();
  // A draw first returns to column 0 and erases to the end of the line, so a shorter text leaves
  // nothing of a longer one.
  ASSERT_EQ(first.substr(0, 4), "\r\x1b[K");
  // 19 code points: the spinner, a blank and 17 of the text.
  EXPECT_EQ(first.substr(4), "⠋ Syncing: 12345678");

  ProgressWriter w(&p, &messages);
  screen.clear();
  // With no newline yet, the message holds the line, and a progress draw now would land in the
  // middle of it.
  ASSERT_TRUE(w.Write("half a line").ok());
  p.redraw();
  EXPECT_EQ(screen.get(), "\r\x1b[K");  // erased, and not drawn again
  ASSERT_TRUE(w.Write(" ends\n").ok());
  EXPECT_EQ(messages.get(), "half a line ends\n");
  // The newline frees the line and the progress comes back by itself. The spinner is one frame on
  // from the first, so the hidden redraw used up none.
  EXPECT_NE(screen.get().find("⠙ Syncing"), std::string::npos) << screen.get();
  p.end();
  EXPECT_EQ(screen.get().substr(screen.get().size() - 4), "\r\x1b[K");
}

}  // namespace
}  // namespace zolva::develop::attach::testing
