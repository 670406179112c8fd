// A synchronous in-memory pipe: a write completes only once readers have
// taken every byte (or the pipe is closed).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string_view>

#include "base/result.h"

namespace zolva::vt {

// The end-of-file and closed-pipe errors, testable with zolva::Is.
const Error& ErrEOF();
const Error& ErrClosedPipe();

class SyncPipe {
 public:
  // Blocks until the bytes are read; ErrClosedPipe once closed.
  Result<size_t> Write(std::string_view data);
  // Blocks until bytes are written; ErrEOF once closed and drained.
  Result<size_t> Read(char* buf, size_t len);
  void Close();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::string_view pending_;
  bool closed_ = false;
};

// The writing end of the input pipe.
class PipeWriter {
 public:
  explicit PipeWriter(SyncPipe* p) : p_(p) {}
  Result<size_t> Write(std::string_view data) { return p_->Write(data); }

 private:
  SyncPipe* p_;
};

}  // namespace zolva::vt
