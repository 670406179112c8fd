#include "frame/line_reader.h"

#include <cstdio>
#include <istream>
#include <map>
#include <thread>

#include <ext/stdio_sync_filebuf.h>

namespace zolva::prompt {

const Error& ErrEndOfInput() {
  static const Error err = NewError("unexpected end of input");
  return err;
}

const Error& ErrLineTooLong() {
  static const Error err = NewError("token too long");
  return err;
}

namespace {

// A stream over a C stream (std::cin over stdin) is read past stdio's
// lock: a read left pending would otherwise hold that lock, and the exit's
// flush of every stream would wait for a line that may never come. The
// reader of a stream is its only one.
int nextChar(std::streambuf* buf) {
  if (auto* sync = dynamic_cast<__gnu_cxx::stdio_sync_filebuf<char>*>(buf)) return getc_unlocked(sync->file());
  return buf->sbumpc();
}

// One line, bounded: a last line without a line end still counts, an empty
// stream is the end of input.
Result<std::string> readBoundedLine(std::istream& in) {
  std::streambuf* buf = in.rdbuf();
  if (buf == nullptr) return ErrEndOfInput();
  std::string line;
  bool sawAny = false;
  for (;;) {
    int c = nextChar(buf);
    if (c == std::char_traits<char>::eof()) {
      if (!sawAny) return ErrEndOfInput();
      break;
    }
    sawAny = true;
    if (c == '\n') break;
    if (line.size() >= kMaxLineBytes + 1) return ErrLineTooLong();  // room for a "\r" before "\n"
    line.push_back(static_cast<char>(c));
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.size() > kMaxLineBytes) return ErrLineTooLong();
  return line;
}

}  // namespace

std::shared_ptr<LineReader> LineReader::For(std::istream& in) {
  static std::mutex mu;
  static std::map<std::istream*, std::weak_ptr<LineReader>> readers;
  std::lock_guard<std::mutex> held(mu);
  for (auto it = readers.begin(); it != readers.end();) it = it->second.expired() ? readers.erase(it) : std::next(it);
  // Only a read left pending ties a new questioning to the old reader;
  // otherwise a fresh one starts clean (a stream at a reused address is
  // another stream).
  if (auto existing = readers[&in].lock(); existing && existing->readPending()) return existing;
  auto made = std::make_shared<LineReader>(in);
  readers[&in] = made;
  return made;
}

Result<std::string> LineReader::ScanLine(const Context& ctx) {
  // Registered before the lock: OnDone runs at once on this thread when the
  // context is already done.
  std::weak_ptr<LineReader> weak = weak_from_this();
  CancelFunc unregister = ctx.OnDone([weak] {
    if (auto self = weak.lock()) {
      std::lock_guard<std::mutex> held(self->mu_);
      self->cv_.notify_all();
    }
  });
  Result<std::string> got = [&]() -> Result<std::string> {
    std::unique_lock<std::mutex> lock(mu_);
    if (ended_) return ended_;
    if (ctx.Done()) return ctx.Err();
    wanted_ = true;
    slot_.reset();
    if (!pending_) {
      pending_ = true;
      std::thread([self = shared_from_this()] { self->readOne(); }).detach();
    }
    cv_.wait(lock, [&] { return slot_.has_value() || ctx.Done(); });
    wanted_ = false;
    if (!slot_) return ctx.Err();
    Result<std::string> line = std::move(*slot_);
    slot_.reset();
    return line;
  }();
  unregister();
  return got;
}

bool LineReader::readPending() {
  std::lock_guard<std::mutex> held(mu_);
  return pending_;
}

void LineReader::readOne() {
  Result<std::string> line = readBoundedLine(*in_);
  std::lock_guard<std::mutex> held(mu_);
  pending_ = false;
  if (!line.ok()) ended_ = line.error();
  // Nobody asks any more: the line answered an abandoned question.
  if (!wanted_) return;
  slot_ = std::move(line);
  cv_.notify_all();
}

}  // namespace zolva::prompt
