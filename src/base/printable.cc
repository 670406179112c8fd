#include "base/printable.h"

#include <unistd.h>

#include <iostream>

namespace zolva::printable {

const Writer& Writer::operator<<(char c) const {
  const auto byte = static_cast<unsigned char>(c);
  if ((byte >= 0x20 && byte < 0x7f) || c == '\n' || c == '\t') stream_->put(c);
  return *this;
}

int Writer::Descriptor() const {
  if (stream_ == &std::cout) return STDOUT_FILENO;
  if (stream_ == &std::cerr || stream_ == &std::clog) return STDERR_FILENO;
  return -1;
}

void CleanedStream::Write(std::string_view bytes) {
  held_.append(bytes);
  const size_t whole = style::WholeCharacters(held_);
  if (whole == 0) return;
  out_ << style::KeepLines(std::string_view(held_).substr(0, whole)) << std::flush;
  held_.erase(0, whole);
}

void CleanedStream::Flush() {
  if (!held_.empty()) out_ << style::KeepLines(held_);
  held_.clear();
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
std::ostream& ToolkitStream(const Writer& writer) { return *writer.stream_; }

}  // namespace zolva::printable
