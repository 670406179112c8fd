/*
 * Builds readers that wrap other readers, and two loops that empty one. A wrapper owns its inner
 * reader and touches it only inside Read, so putting a chain together does no I/O. A count of 0
 * ends a stream, and a short read is normal and does not. Failures come back as results:
 * SizeLimitError where a limit is passed, gzip errors from the decoder, and whatever the inner
 * reader reported.
 */
#include "oci/io.h"

#include <cstring>
#include <vector>

#include <zlib.h>

namespace zolva::oci {

std::string SizeLimitError::Message() const {
  return fmt::format("content exceeds the {}-byte read limit", limit_);
}

// The total is compared after a whole chunk has been appended, so up to 64 KiB past `limit` may
// have been read before the error. Exactly `limit` bytes pass.
Result<std::string> ReadAll(Reader& r, int64_t limit) {
  std::string out;
  char buf[64 * 1024];
  while (true) {
    ZOLVA_ASSIGN_OR_RETURN(size_t n, r.Read(buf, sizeof buf));
    if (n == 0) return out;
    out.append(buf, n);
    if (static_cast<int64_t>(out.size()) > limit) {
      return Error(std::make_shared<SizeLimitError>(limit));
    }
  }
}

Status Drain(Reader& r, const std::function<Status(std::string_view)>& sink) {
  std::vector<char> buf(256 * 1024);
  while (true) {
    ZOLVA_ASSIGN_OR_RETURN(size_t n, r.Read(buf.data(), buf.size()));
    if (n == 0) return OkStatus();
    // The view points into `buf`, which the next Read overwrites, so a sink that keeps data must
    // copy it.
    ZOLVA_RETURN_IF_ERROR(sink(std::string_view(buf.data(), n)));
  }
}

namespace {

class stringReader : public Reader {
 public:
  explicit stringReader(std::string data) : data_(std::move(data)) {}
  Result<size_t> Read(char* buf, size_t n) override {
    size_t k = std::min(n, data_.size() - pos_);
    std::memcpy(buf, data_.data() + pos_, k);
    pos_ += k;
    return k;
  }

 private:
  std::string data_;
  size_t pos_ = 0;
};

class limitReader : public Reader {
 public:
  limitReader(ReaderPtr inner, int64_t limit) : inner_(std::move(inner)), limit_(limit) {}
  Result<size_t> Read(char* buf, size_t n) override {
    // Ask for one byte past the limit so an oversized stream is noticed.
    int64_t room = limit_ + 1 - read_;
    // With limit 10 and 10 bytes read, room is 1: the inner stream's end then ends this one
    // normally, while an 11th byte fails. After that room is 0, so later calls fail again without
    // touching inner_.
    if (room <= 0) return Error(std::make_shared<SizeLimitError>(limit_));
    size_t want = std::min<int64_t>(n, room);
    ZOLVA_ASSIGN_OR_RETURN(size_t k, inner_->Read(buf, want));
    read_ += k;
    if (read_ > limit_) return Error(std::make_shared<SizeLimitError>(limit_));
    return k;
  }

 private:
  ReaderPtr inner_;
  int64_t limit_;
  int64_t read_ = 0;
};

class gunzipReader : public Reader {
 public:
  explicit gunzipReader(ReaderPtr inner) : inner_(std::move(inner)), in_(64 * 1024) {}
  ~gunzipReader() override {
    if (started_) inflateEnd(&z_);
  }

  Result<size_t> Read(char* buf, size_t n) override {
    if (!sniffed_) ZOLVA_RETURN_IF_ERROR(sniff());
    if (!gzip_) return passThrough(buf, n);
    while (true) {
      if (finished_) return size_t{0};
      if (z_.avail_in == 0 && !inputDone_) {
        ZOLVA_ASSIGN_OR_RETURN(size_t k, inner_->Read(in_.data(), in_.size()));
        if (k == 0) inputDone_ = true;
        z_.next_in = reinterpret_cast<Bytef*>(in_.data());
        z_.avail_in = static_cast<uInt>(k);
      }
      // Input that ends right after a member is a proper end. Clearing the flag before inflating
      // makes input that ends inside the next member count as cut short instead.
      if (betweenMembers_ && z_.avail_in == 0 && inputDone_) {
        finished_ = true;
        return size_t{0};
      }
      betweenMembers_ = false;
      z_.next_out = reinterpret_cast<Bytef*>(buf);
      // avail_out is a uInt, narrower than size_t on 64-bit platforms, so one call offers at most
      // 1 GiB; `produced` must be worked out from the same cap.
      z_.avail_out = static_cast<uInt>(std::min<size_t>(n, 1 << 30));
      int rc = inflate(&z_, Z_NO_FLUSH);
      size_t produced = std::min<size_t>(n, 1 << 30) - z_.avail_out;
      if (rc == Z_STREAM_END) {
        // Concatenated gzip members are one stream, as gzip(1) reads them.
        if (z_.avail_in > 0 || !inputDone_) {
          inflateReset(&z_);
          betweenMembers_ = true;
        } else {
          finished_ = true;
        }
      } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
        return Errorf("gzip: {}", z_.msg ? z_.msg : "invalid data");
      } else if (produced == 0 && inputDone_ && z_.avail_in == 0) {
        // Z_BUF_ERROR alone only means that zlib could not go on yet, so the loop refills. With no
        // input left and nothing produced, the member is incomplete; earlier calls have already
        // returned what could be decoded.
        return NewError("gzip: unexpected end of stream");
      }
      if (produced > 0) return produced;
      if (rc == Z_STREAM_END && finished_) return size_t{0};
    }
  }

 private:
  Status sniff() {
    sniffed_ = true;
    // A read may give a single byte, so this repeats until two are held or the stream ends. It
    // never asks for more than is missing, so head_ holds all that was taken from inner_.
    while (head_.size() < 2) {
      char c[2];
      ZOLVA_ASSIGN_OR_RETURN(size_t k, inner_->Read(c, 2 - head_.size()));
      if (k == 0) break;
      head_.append(c, k);
    }
    gzip_ = head_.size() == 2 && uint8_t(head_[0]) == 0x1f && uint8_t(head_[1]) == 0x8b;
    if (gzip_) {
      std::memset(&z_, 0, sizeof z_);
      if (inflateInit2(&z_, 16 + MAX_WBITS) != Z_OK) return NewError("gzip: cannot start decoder");
      started_ = true;
      // The magic is part of the header zlib parses, so it goes back in as the first input.
      std::memcpy(in_.data(), head_.data(), head_.size());
      z_.next_in = reinterpret_cast<Bytef*>(in_.data());
      z_.avail_in = static_cast<uInt>(head_.size());
      head_.clear();
    }
    return OkStatus();
  }

  // Gives back the sniffed bytes before reading on. If the stream had fewer than two, inner_ is
  // read again after its end and must report 0 again.
  Result<size_t> passThrough(char* buf, size_t n) {
    if (!head_.empty()) {
      size_t k = std::min(n, head_.size());
      std::memcpy(buf, head_.data(), k);
      head_.erase(0, k);
      return k;
    }
    return inner_->Read(buf, n);
  }

  ReaderPtr inner_;
  std::vector<char> in_;
  std::string head_;
  z_stream z_{};
  bool betweenMembers_ = false;
  bool sniffed_ = false, gzip_ = false, started_ = false, inputDone_ = false, finished_ = false;
};

}  // namespace

ReaderPtr StringReader(std::string data) { return std::make_unique<stringReader>(std::move(data)); }
ReaderPtr LimitReader(ReaderPtr inner, int64_t limit) {
  return std::make_unique<limitReader>(std::move(inner), limit);
}
ReaderPtr MaybeGunzip(ReaderPtr inner) { return std::make_unique<gunzipReader>(std::move(inner)); }

}  // namespace zolva::oci
