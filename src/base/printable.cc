/*
 * Sends text to the standard streams, and can silence standard error while keeping a private way
 * to it. ReserveStderr swaps the buffers of std::cerr and std::clog for one that drops everything,
 * and publishes a stream on the old buffer in reservedStderr. The functions below read that
 * pointer to choose between the silenced stream and the real one.
 */
#include "base/printable.h"

#include <unistd.h>

#include <atomic>
#include <iostream>
#include <streambuf>

namespace zolva::printable {

namespace {

// Takes every byte and keeps none.
class DroppingBuffer final : public std::streambuf {
 protected:
  // Returning end-of-file would set the stream's error state, so a dropped byte must report
  // success.
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

// Standard error's own buffer behind a stream of its own, once reserved.
std::atomic<std::ostream*> reservedStderr{nullptr};

std::ostream& realStderr() {
  std::ostream* real = reservedStderr.load();
  return real ? *real : std::cerr;
}

}  // namespace

void ReserveStderr() {
  if (reservedStderr.load()) return;
  // Never destroyed: the standard streams are flushed at exit after every
  // static of ours has gone, and std::cerr still points at the buffer then.
  static auto* dropped = new DroppingBuffer;
  // Takes the buffer of std::cerr before the swap below, after which it could no longer be reached
  // from there.
  static auto* real = new std::ostream(std::cerr.rdbuf());
  real->setf(std::ios::unitbuf);
  std::cerr.flush();
  std::clog.flush();
  std::cerr.rdbuf(dropped);
  std::clog.rdbuf(dropped);
  // Stored last, so a thread that sees the pointer finds the stream set up and the swap done.
  reservedStderr.store(real);
}

bool StderrReserved() { return reservedStderr.load() != nullptr; }

Writer ResultStderr() { return Writer(realStderr()); }

Writer Stated(const Writer& writer) {
  if (StderrReserved() && (writer.stream_ == &std::cerr || writer.stream_ == &std::clog)) return ResultStderr();
  return writer;
}

int Writer::Descriptor() const {
  if (stream_ == &std::cout) return STDOUT_FILENO;
  // std::cerr still gives STDERR_FILENO while reserved, though what it is sent is dropped.
  if (stream_ == &std::cerr || stream_ == &std::clog || stream_ == reservedStderr.load()) return STDERR_FILENO;
  return -1;
}

void CleanedStream::Write(std::string_view bytes) {
  held_.append(bytes);
  // If a two-byte character arrives as C3 and then A9, the first call writes nothing and keeps C3
  // in held_; the second writes both.
  const size_t whole = style::WholeCharacters(held_);
  if (whole == 0) return;
  out_ << style::Trusted::CleanedPiece(std::string_view(held_).substr(0, whole), sequence_) << std::flush;
  held_.erase(0, whole);
}

void CleanedStream::Flush() {
  if (!held_.empty()) out_ << style::Trusted::CleanedPiece(held_, sequence_);
  held_.clear();
  out_ << style::Trusted::CleanedEnd(sequence_);
  out_.flush();
}

bool WriteJSON(const Writer& out, std::string_view encoded) {
  std::ostream& data = DataStream(out);
  const std::string line = style::TerminalSafeJSON(encoded) + "\n";
  data.write(line.data(), static_cast<std::streamsize>(line.size()));
  data.flush();
  return static_cast<bool>(data);
}

Writer Stdout() { return Writer(std::cout); }
Writer Stderr() { return Writer(std::cerr); }

std::ostream& DataStream(const Writer& writer) { return *writer.stream_; }
std::ostream& ToolkitStream(const Writer& writer) {
  // When standard error is redirected to a file or pipe, the reserved writer keeps its dropping
  // stream, so prompts stay out of that output.
  if (StderrReserved() && (writer.stream_ == &std::cerr || writer.stream_ == &std::clog) && ::isatty(STDERR_FILENO))
    return realStderr();
  return *writer.stream_;
}

}  // namespace zolva::printable
