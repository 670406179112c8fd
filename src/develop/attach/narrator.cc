#include "develop/attach/narrator.h"

#include "base/gotext.h"
#include "base/sanitize.h"
#include "develop/display/display.h"

namespace zolva::develop::attach {

namespace {

std::string_view trimLineEnds(std::string_view s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

class KindWriter final : public Writer {
 public:
  KindWriter(Narrator* n, int kind) : n_(n), kind_(kind) {}
  Status Write(std::string_view bytes) override { return n_->write(kind_, bytes); }
  int Fd() const override { return n_->Fd(); }

 private:
  Narrator* n_;
  int kind_;
};

}  // namespace

bool RowWriter::active() const { return disp_ && disp_->Active(); }

bool RowWriter::narrate(int kind, std::string_view text) {
  if (!active()) return false;
  std::string_view body = trimLineEnds(text);
  size_t start = 0;
  while (start <= body.size()) {
    size_t nl = body.find('\n', start);
    std::string_view line = body.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    std::string trimmed = gotext::TrimSpace(line);
    if (!trimmed.empty()) disp_->Say(display::MsgKind(kind), trimmed, kind == KindGate);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  copy(text);
  return true;
}

Status RowWriter::Write(std::string_view bytes) {
  if (narrate(kind_, bytes) || (disp_ && disp_->Defer(bytes))) return OkStatus();
  return base_ ? base_->Write(bytes) : OkStatus();
}

void RowWriter::say(int kind, std::string_view line, bool warn) {
  if (active()) {
    disp_->Say(display::MsgKind(kind), line, warn);
    copy(line);
  } else if (base_) {
    (void)base_->Write(std::string(line) + "\n");
  }
}

void RowWriter::state(std::string_view text, bool warn, Time since) {
  if (active()) {
    disp_->SetState(text, warn, since);
    copy(text);
  } else if (base_) {
    (void)base_->Write(std::string(text) + "\n");
  }
}

void RowWriter::connected() {
  if (active()) {
    disp_->SetState("", false, Time{});
    disp_->Say(display::MsgKind::Connection, "reconnected", false);
    copy("reconnected");
  } else if (base_) {
    (void)base_->Write("reconnected\n");
  }
}

void RowWriter::copy(std::string_view text) {
  if (!copyTo_) return;
  (void)copyTo_->Write(style::Sanitize(trimLineEnds(text)) + "\n");
}

std::unique_ptr<Writer> Narrator::As(int kind) { return std::make_unique<KindWriter>(this, kind); }

Status Narrator::write(int kind, std::string_view bytes) {
  std::lock_guard<std::mutex> l(mu_);
  if (sink_ && sink_->narrate(kind, bytes)) return OkStatus();
  Writer* target = sink_ ? static_cast<Writer*>(sink_) : base_;
  if (!target) return OkStatus();
  // The gate's and the forwarder's notices carry guest URLs, repository
  // names and upstream errors: clean them, keeping the line breaks.
  std::string text = style::Sanitize(bytes);
  if (!raw_) return target->Write(text);
  std::string_view body = text;
  if (!body.empty() && body.back() == '\n') body.remove_suffix(1);
  std::string out = "\r\n";
  for (char c : body) {
    if (c == '\n') out += '\r';
    out += c;
  }
  out += "\r\n";
  return target->Write(out);
}

void Narrator::route(RowWriter* sink) {
  std::lock_guard<std::mutex> l(mu_);
  sink_ = sink;
}

void Narrator::setRaw(bool raw) {
  std::lock_guard<std::mutex> l(mu_);
  raw_ = raw;
}

bool BannerBlock::herald(const std::string& line) {
  std::lock_guard<std::mutex> l(mu_);
  if (closed_) return false;
  write_(under_ + line);
  return true;
}

void BannerBlock::say(const std::string& line) {
  std::lock_guard<std::mutex> l(mu_);
  write_(closed_ ? line : under_ + line);
}

std::function<void()> BannerBlock::expect() {
  std::lock_guard<std::mutex> l(mu_);
  if (closed_) return [] {};
  auto a = std::make_shared<Arrival>();
  reads_.push_back(a);
  return [a] {
    std::lock_guard<std::mutex> g(a->mu);
    a->done = true;
    a->cv.notify_all();
  };
}

void BannerBlock::close() {
  std::vector<std::shared_ptr<Arrival>> reads;
  {
    std::lock_guard<std::mutex> l(mu_);
    reads = reads_;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  for (auto& a : reads) {
    std::unique_lock<std::mutex> g(a->mu);
    if (!a->cv.wait_until(g, deadline, [&] { return a->done; })) break;
  }
  std::lock_guard<std::mutex> l(mu_);
  closed_ = true;
  reads_.clear();
}

}  // namespace zolva::develop::attach
