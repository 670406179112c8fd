/*
 * Streams a workspace as a tar into numbered-size requests and draws a status line meanwhile.
 * sendDelta and sendWorkspace hand a tar producer a sink on ChunkSender, which passes the bytes
 * through GzipWriter when gzip is chosen, gathers them in a buffer and sends each full chunk at
 * once. finish must come after the last write, since it flushes the compressor and sends the chunk
 * marked last. Progress works apart from this: its own thread redraws the line, and one mutex
 * keeps those redraws and other messages from mixing.
 */
#include "develop/attach/upload.h"

#include <zlib.h>

#include <cmath>

#include <fmt/format.h>

#include "base/sanitize.h"
#include "develop/attach/guard.h"
#include "develop/workspace/workspace.h"
#include "sandbox/runtime/session/v1/session.pb.h"

namespace zolva::develop::attach {

namespace {

using Chunk = sv1::AttachRequest::WorkspaceChunk;

class TwoCauses final : public ErrorNode {
 public:
  TwoCauses(Error a, Error b) : a_(std::move(a)), b_(std::move(b)) {}
  std::string Message() const override { return a_.Message() + ": " + b_.Message(); }
  std::vector<Error> Causes() const override { return {a_, b_}; }

 private:
  Error a_, b_;
};

Error joined(const Error& head, const Error& cause) { return wrapWith(head, cause); }

// The upload's error: a send failure first, then a local one.
Error uploadError(const ChunkSender& cs, const Status& written) {
  // A failed send also makes the tar writer fail, because the sink returns the same status.
  // Testing sendErr first reports such a failure as a stream error and not as a local one.
  if (cs.sendErr()) return joined(ErrStreamSendFailed(), cs.sendErr());
  if (!written.ok()) return joined(ErrSendingWorkspace(), written.error());
  return Error();
}

constexpr std::string_view kSpinner[] = {"⠋", "⠙", "⠹", "⠸", "⠼", "⠴", "⠦", "⠧", "⠇", "⠏"};

// The first n code points of s.
std::string cutPoints(std::string_view s, size_t n) {
  size_t i = 0, points = 0;
  while (i < s.size() && points < n) {
    unsigned char c = s[i];
    // The lead byte gives the length of the code point. A stray continuation byte counts as one,
    // so the loop moves on through malformed text.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    i += len;
    ++points;
  }
  return std::string(s.substr(0, std::min(i, s.size())));
}

}  // namespace

Error wrapWith(const Error& head, const Error& cause) { return Error(std::make_shared<TwoCauses>(head, cause)); }

struct GzipWriter::State {
  z_stream z{};
  bool ok = false;
};

GzipWriter::GzipWriter(std::function<Status(std::string_view)> out)
    : s_(std::make_unique<State>()), out_(std::move(out)) {
  // 15 + 16: a gzip header and trailer around the deflate stream.
  s_->ok = deflateInit2(&s_->z, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) == Z_OK;
}

GzipWriter::~GzipWriter() {
  if (s_->ok) deflateEnd(&s_->z);
}

// Runs deflate until it has nothing more to hand over, passing each filled part of the buffer to
// the sink. Without a flush, spare room in the buffer shows that the input is used up; output of
// exactly 65536 bytes takes another round. With Z_FINISH only Z_STREAM_END ends the loop.
Status GzipWriter::pump(int flush) {
  char buf[65536];
  for (;;) {
    s_->z.next_out = reinterpret_cast<Bytef*>(buf);
    s_->z.avail_out = sizeof buf;
    int rc = deflate(&s_->z, flush);
    if (rc == Z_STREAM_ERROR) return NewError("gzip: the compressor failed");
    size_t have = sizeof buf - s_->z.avail_out;
    if (have > 0) ZOLVA_RETURN_IF_ERROR(out_(std::string_view(buf, have)));
    if (flush == Z_FINISH ? rc == Z_STREAM_END : s_->z.avail_out != 0) return OkStatus();
  }
}

Status GzipWriter::Write(std::string_view bytes) {
  if (!s_->ok) return NewError("gzip: the compressor could not start");
  if (closed_) return NewError("gzip: write after close");
  s_->z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  s_->z.avail_in = uInt(bytes.size());
  return pump(Z_NO_FLUSH);
}

Status GzipWriter::Close() {
  if (!s_->ok) return NewError("gzip: the compressor could not start");
  if (closed_) return OkStatus();
  // Set before the final pump, so a second Close returns OK without running the compressor again,
  // even if the first one failed in the sink.
  closed_ = true;
  s_->z.next_in = nullptr;
  s_->z.avail_in = 0;
  return pump(Z_FINISH);
}

ChunkSender::ChunkSender(SendFunc send, Chunk::Format format, Chunk::Encoding encoding)
    : send_(std::move(send)), format_(format), encoding_(encoding) {
  // The sink captures this, so a ChunkSender that compresses must stay at the same address for its
  // whole life.
  if (encoding == Chunk::GZIP) zw_ = std::make_unique<GzipWriter>([this](std::string_view b) { return raw(b); });
}

Status ChunkSender::Write(std::string_view bytes) { return zw_ ? zw_->Write(bytes) : raw(bytes); }

// Sends the full chunks and keeps the remainder for later. With an empty buffer, 70000 bytes give
// two chunks of 32768 and leave 4464 buffered.
Status ChunkSender::raw(std::string_view bytes) {
  buf_.append(bytes);
  size_t at = 0;
  while (buf_.size() - at >= kChunkSize) {
    if (Status st = chunk(std::string_view(buf_).substr(at, kChunkSize), false); !st.ok()) {
      // Drops what was already sent and keeps the chunk that failed along with the bytes after it.
      buf_.erase(0, at);
      return st;
    }
    at += kChunkSize;
  }
  buf_.erase(0, at);
  return OkStatus();
}

Status ChunkSender::finish() {
  // Close pushes its last bytes through raw into buf_, so it has to run before buf_ is taken as
  // the remainder.
  if (zw_) ZOLVA_RETURN_IF_ERROR(zw_->Close());
  std::string rest = std::move(buf_);
  buf_.clear();
  // Sent even when nothing is left, because the last mark needs a chunk to travel on. A stream of
  // exactly 32768 bytes goes out as one full chunk and then an empty last one.
  return chunk(rest, true);
}

Status ChunkSender::chunk(std::string_view bytes, bool last) {
  sv1::AttachRequest req;
  auto* c = req.mutable_workspace_chunk();
  c->set_data(std::string(bytes));
  c->set_last(last);
  if (!sent_) {
    c->set_format(format_);
    c->set_encoding(encoding_);
  }
  sent_ = true;
  Status st = send_(req);
  // The first send error is kept; later ones do not replace it.
  if (!st.ok() && !sendErr_) sendErr_ = st.error();
  return st;
}

UploadResult sendDelta(workspacedelta::Delta delta, const sv1::WorkspaceBase& base, Chunk::Encoding encoding,
                       const SendFunc& send) {
  UploadResult r;
  r.base = base;
  r.delta = delta.stats;
  ChunkSender cs(send, Chunk::DELTA_TAR, encoding);
  auto wrote = delta.WriteTo([&cs](std::string_view b) { return cs.Write(b); });
  // finish runs only after the whole tar was written, so a tar that broke off is never ended with
  // a chunk marked last.
  Status written = wrote.ok() ? cs.finish() : Status(wrote.error());
  r.err = uploadError(cs, written);
  (void)delta.Close();
  return r;
}

UploadResult sendWorkspace(const Context& ctx, Workspace& ws, Chunk::Encoding encoding, const SendFunc& send) {
  UploadResult r;
  ChunkSender cs(send, Chunk::FULL_TAR, encoding);
  Status written = ws.WriteTar(ctx, [&cs](std::string_view b) { return cs.Write(b); }, r.stats);
  if (written.ok()) written = cs.finish();
  r.err = uploadError(cs, written);
  return r;
}

std::string uploadElapsed(Duration d) {
  double secs = std::chrono::duration<double>(d).count();
  // Under a minute tenths are shown; from there on the seconds are cut to whole ones, so 125.9 s
  // reads 2m05s.
  if (secs < 60) return fmt::format("{:.1f}s", secs);
  int64_t whole = int64_t(secs);
  return fmt::format("{}m{:02d}s", whole / 60, whole % 60);
}

std::string uploadStatus(int64_t sent, bool gzip, bool done, Duration elapsed) {
  std::string s = HumanBytes(sent) + " sent";
  if (gzip) s += " (gzip)";
  if (done) return fmt::format("Syncing: {}; the session is unpacking it, {}", s, uploadElapsed(elapsed));
  double secs = std::chrono::duration<double>(elapsed).count();
  // The rate is left out during the first second, which also keeps the division below away from
  // zero.
  if (secs < 1) return fmt::format("Syncing: {}, {}", s, uploadElapsed(elapsed));
  return fmt::format("Syncing: {}, {}/s, {}", s, HumanBytes(int64_t(double(sent) / secs)), uploadElapsed(elapsed));
}

std::string syncedLine(const UploadResult& r, Duration elapsed) {
  // Rounds nanoseconds to tenths of a second: 2340000000 gives 23, shown as 2300 ms.
  int64_t tenths = std::llround(double(elapsed.count()) / 1e8);
  std::string took = FormatDuration(std::chrono::milliseconds(tenths * 100));
  if (r.base) {
    return fmt::format("{} in {}", style::SanitizeStripNewlines(deltaSynced(&*r.base, r.delta)), took);
  }
  std::string files = r.stats.Files == 1 ? "1 file" : fmt::format("{} files", r.stats.Files);
  return fmt::format("Synced {}, {} in {}", HumanBytes(r.stats.Bytes), files, took);
}

Progress::Progress(Writer* w, std::function<int()> cols, std::function<Time()> now, Duration tick)
    : w_(w), cols_(std::move(cols)), now_(std::move(now)), tick_(tick) {}

Progress::~Progress() { end(); }

void Progress::begin(std::function<std::string(Duration)> status) {
  // Stops and joins an earlier redraw thread first, so at most one runs for successive calls.
  end();
  auto task = std::make_shared<Task>();
  {
    std::lock_guard<std::mutex> l(mu_);
    start_ = now_();
    status_ = std::move(status);
    frame_ = 0;
    task_ = task;
    drawLocked();
  }
  task->t = std::thread([this, task] {
    guarded([&] {
      std::unique_lock<std::mutex> l(task->mu);
      while (!task->cv.wait_for(l, tick_, [&] { return task->stop; })) {
        // The task lock is released while drawing, so end can set stop without waiting for a slow
        // write to finish.
        l.unlock();
        redraw();
        l.lock();
      }
    });
  });
}

void Progress::redraw() {
  std::lock_guard<std::mutex> l(mu_);
  if (!status_) return;
  ++frame_;
  drawLocked();
}

void Progress::end() {
  std::shared_ptr<Task> task;
  {
    std::lock_guard<std::mutex> l(mu_);
    task = std::move(task_);
    // The thread is joined below without mu_ held. redraw takes mu_, so joining under it could
    // deadlock.
    task_.reset();
  }
  if (task) {
    {
      std::lock_guard<std::mutex> l(task->mu);
      task->stop = true;
    }
    task->cv.notify_all();
    if (task->t.joinable()) task->t.join();
  }
  std::lock_guard<std::mutex> l(mu_);
  if (status_ && !midline_) (void)w_->Write("\r\x1b[K");
  status_ = nullptr;
}

// Needs mu_ held. The status and width callbacks run under that lock and must not call back into
// this Progress.
void Progress::drawLocked() {
  if (midline_ || !status_) return;
  std::string line = std::string(kSpinner[frame_ % 10]) + " " +
                     status_(std::chrono::duration_cast<Duration>(now_() - start_));
  int cols = cols_ ? cols_() : 0;
  // One column stays free so the line does not reach the right edge. cutPoints counts code points,
  // not cells.
  if (cols > 1) line = cutPoints(line, size_t(cols - 1));
  (void)w_->Write("\r\x1b[K" + line);
}

Status Progress::write(Writer* to, std::string_view bytes) {
  std::lock_guard<std::mutex> l(mu_);
  if (!status_) return to->Write(bytes);
  if (!midline_) (void)w_->Write("\r\x1b[K");
  Status st = to->Write(bytes);
  // After a message without a final newline the cursor stands behind its text. drawLocked then
  // skips drawing, so the spinner does not erase that text.
  midline_ = bytes.empty() || bytes.back() != '\n';
  drawLocked();
  return st;
}

}  // namespace zolva::develop::attach
