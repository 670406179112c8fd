#include "agent/engine/stream.h"

#include "base/sanitize.h"

namespace zolva::agent::docker {
namespace {

constexpr size_t kHeaderSize = 8;
constexpr int kStdin = 0, kStdout = 1, kStderr = 2, kSystemErr = 3;
constexpr size_t kSystemErrCap = 64 << 10;

}  // namespace

Status Demuxer::Feed(std::string_view bytes) {
  if (broken_) {
    rest_.append(bytes);
    return NewError("multiplexed stream already broken");
  }
  while (!bytes.empty()) {
    if (remaining_ == 0) {
      size_t take = std::min(kHeaderSize - header_.size(), bytes.size());
      header_.append(bytes.substr(0, take));
      bytes.remove_prefix(take);
      if (header_.size() < kHeaderSize) return OkStatus();
      stream_ = static_cast<unsigned char>(header_[0]);
      if (stream_ > kSystemErr) {
        broken_ = true;
        rest_ = header_;
        rest_.append(bytes);
        return Errorf("Unrecognized input header: {}", stream_);
      }
      remaining_ = (uint64_t(static_cast<unsigned char>(header_[4])) << 24) |
                   (uint64_t(static_cast<unsigned char>(header_[5])) << 16) |
                   (uint64_t(static_cast<unsigned char>(header_[6])) << 8) | uint64_t(static_cast<unsigned char>(header_[7]));
      header_.clear();
      continue;
    }
    size_t take = static_cast<size_t>(std::min<uint64_t>(remaining_, bytes.size()));
    std::string_view payload = bytes.substr(0, take);
    bytes.remove_prefix(take);
    remaining_ -= take;
    switch (stream_) {
      case kStdin:
      case kStdout: out_->append(payload); break;
      case kStderr: err_->append(payload); break;
      default:
        if (systemErr_.size() < kSystemErrCap) systemErr_.append(payload.substr(0, kSystemErrCap - systemErr_.size()));
        break;
    }
    if (stream_ == kSystemErr && remaining_ == 0) {
      // The engine's own failure ends the frames; its text stays readable.
      std::string text = style::SanitizeStripNewlines(systemErr_);
      err_->append(text);
      broken_ = true;
      rest_.assign(bytes);
      return Errorf("error from daemon in stream: {}", text);
    }
  }
  return OkStatus();
}

Status Demultiplex(oci::Reader& r, Demuxed& into) {
  Demuxer d(&into.out, &into.err);
  bool broken = false;
  char buf[32 << 10];
  for (;;) {
    auto n = r.Read(buf, sizeof buf);
    if (!n.ok()) return n.error();
    if (*n == 0) break;
    std::string_view chunk(buf, *n);
    if (broken) {
      into.out.append(chunk);
      continue;
    }
    if (!d.Feed(chunk).ok()) {
      // What is left is not multiplexed: keep it as it came.
      broken = true;
      into.out.append(d.Rest());
    }
  }
  return OkStatus();
}

}  // namespace zolva::agent::docker
