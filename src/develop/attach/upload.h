// The workspace upload of a directory session: a delta over the base the
// session holds, or the whole directory as a tar, gzip-compressed when the
// session offers it, cut into 32768-byte chunks that travel at the lowest
// priority; and the one-line progress display it runs behind.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "develop/attach/attacher.h"
#include "develop/attach/pump.h"
#include "develop/localtree/localtree.h"
#include "develop/workspacedelta/delta.h"
#include "sandbox/runtime/session/v1/session.pb.h"

namespace zolva::develop::attach {

inline constexpr size_t kChunkSize = 32768;

// "<head>: <cause>", with both in the chain (Go's "%w: %w").
Error wrapWith(const Error& head, const Error& cause);

struct UploadResult {
  localtree::Stats stats;                   // what a whole-directory tar carried
  std::optional<sv1::WorkspaceBase> base;   // set for a delta
  workspacedelta::Stats delta;
  Error err;
};

// Gzip at the fastest level over a sink.
class GzipWriter {
 public:
  explicit GzipWriter(std::function<Status(std::string_view)> out);
  ~GzipWriter();
  GzipWriter(const GzipWriter&) = delete;
  GzipWriter& operator=(const GzipWriter&) = delete;
  Status Write(std::string_view bytes);
  // Writes the last compressed bytes and the trailer.
  Status Close();

 private:
  Status pump(int flush);
  struct State;
  std::unique_ptr<State> s_;
  std::function<Status(std::string_view)> out_;
  bool closed_ = false;
};

// Cuts what is written into WorkspaceChunk requests: the first carries the
// format and encoding, the last is marked, every other one is full.
class ChunkSender {
 public:
  ChunkSender(SendFunc send, sv1::AttachRequest::WorkspaceChunk::Format format,
              sv1::AttachRequest::WorkspaceChunk::Encoding encoding);
  // Where the upload is written: the compressor when gzip, else the chunks.
  Status Write(std::string_view bytes);
  // Closes the compressor and sends what is left as the last chunk.
  Status finish();
  const Error& sendErr() const { return sendErr_; }

 private:
  Status raw(std::string_view bytes);
  Status chunk(std::string_view bytes, bool last);

  SendFunc send_;
  sv1::AttachRequest::WorkspaceChunk::Format format_;
  sv1::AttachRequest::WorkspaceChunk::Encoding encoding_;
  std::unique_ptr<GzipWriter> zw_;
  bool sent_ = false;
  std::string buf_;
  Error sendErr_;
};

UploadResult sendDelta(workspacedelta::Delta delta, const sv1::WorkspaceBase& base,
                       sv1::AttachRequest::WorkspaceChunk::Encoding encoding, const SendFunc& send);
UploadResult sendWorkspace(const Context& ctx, Workspace& ws, sv1::AttachRequest::WorkspaceChunk::Encoding encoding,
                           const SendFunc& send);

// "Syncing: 1.5 MB sent (gzip), 750.0 kB/s, 2.0s" and its other forms.
std::string uploadStatus(int64_t sent, bool gzip, bool done, Duration elapsed);
// "2.0s" under a minute, else "1m05s".
std::string uploadElapsed(Duration d);
// The synced line without its check mark.
std::string syncedLine(const UploadResult& r, Duration elapsed);

// A one-line status display with a spinner, redrawn every tick while the
// cursor is at the start of a line; messages written through its writer
// appear above it.
class Progress {
 public:
  Progress(Writer* w, std::function<int()> cols, std::function<Time()> now, Duration tick);
  ~Progress();
  void begin(std::function<std::string(Duration)> status);
  void redraw();
  void end();
  // Writes a message above the line.
  Status write(Writer* to, std::string_view bytes);

 private:
  void drawLocked();
  Writer* w_;
  std::function<int()> cols_;
  std::function<Time()> now_;
  Duration tick_;
  std::mutex mu_;
  std::function<std::string(Duration)> status_;
  Time start_{};
  int frame_ = 0;
  bool midline_ = false;
  struct Task {
    std::mutex mu;
    std::condition_variable cv;
    bool stop = false;
    std::thread t;
  };
  std::shared_ptr<Task> task_;
};

// begin and end on an absent Progress do nothing.
inline void beginProgress(Progress* p, std::function<std::string(Duration)> status) {
  if (p) p->begin(std::move(status));
}
inline void endProgress(Progress* p) {
  if (p) p->end();
}

// Messages through the progress line's lock, so they land above it.
class ProgressWriter final : public Writer {
 public:
  ProgressWriter(Progress* p, Writer* w) : p_(p), w_(w) {}
  Status Write(std::string_view bytes) override { return p_->write(w_, bytes); }
  int Fd() const override { return w_->Fd(); }

 private:
  Progress* p_;
  Writer* w_;
};

}  // namespace zolva::develop::attach
