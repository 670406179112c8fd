// The question reader: bounded lines, a sticky end of input, and a read
// left behind by a cancelled question that neither touches the caller's
// state nor hands its late line to the next question.
#include "frame/line_reader.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <streambuf>
#include <thread>

#include <gtest/gtest.h>

namespace zolva::prompt {
namespace {

// A stream a person types into: reads block until Feed or Close.
class TypedInput : public std::streambuf {
 public:
  void Feed(const std::string& text) {
    std::lock_guard<std::mutex> held(mu_);
    typed_ += text;
    cv_.notify_all();
  }
  void Close() {
    std::lock_guard<std::mutex> held(mu_);
    closed_ = true;
    cv_.notify_all();
  }

 protected:
  int_type underflow() override {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return !typed_.empty() || closed_; });
    if (typed_.empty()) return traits_type::eof();
    ch_ = typed_.front();
    typed_.erase(0, 1);
    setg(&ch_, &ch_, &ch_ + 1);
    return traits_type::to_int_type(ch_);
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::string typed_;
  bool closed_ = false;
  char ch_ = 0;
};

// Until the reader's background read has ended (it holds the reader while
// it runs).
bool readEnded(const std::shared_ptr<LineReader>& reader) {
  for (int i = 0; i < 500 && reader.use_count() > 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return reader.use_count() == 1;
}

TEST(LineReader, ReadsLinesThenEndsForGood) {
  std::istringstream in("first\r\n\nlast");
  auto reader = LineReader::For(in);
  for (const char* want : {"first", "", "last"}) {
    auto line = reader->ScanLine(Context::Background());
    ASSERT_TRUE(line.ok()) << line.error().Message();
    EXPECT_EQ(*line, want);
  }
  for (int i = 0; i < 2; ++i) {
    auto end = reader->ScanLine(Context::Background());
    ASSERT_FALSE(end.ok());
    EXPECT_TRUE(Is(end.error(), ErrEndOfInput()));
  }
}

TEST(LineReader, RefusesALineLongerThanTheBound) {
  std::istringstream fits(std::string(kMaxLineBytes, 'a') + "\r\n");
  auto ok = LineReader::For(fits)->ScanLine(Context::Background());
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->size(), kMaxLineBytes);

  std::istringstream tooLong(std::string(kMaxLineBytes + 1, 'a') + "\nnext\n");
  auto reader = LineReader::For(tooLong);
  auto refused = reader->ScanLine(Context::Background());
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(Is(refused.error(), ErrLineTooLong()));
  EXPECT_FALSE(reader->ScanLine(Context::Background()).ok()) << "the stream is not read past a refused line";
}

TEST(LineReader, ALineTypedAfterACancelledQuestionIsDroppedAndTheNextQuestionGetsItsOwn) {
  TypedInput typed;
  std::istream in(&typed);
  auto reader = LineReader::For(in);
  {
    auto [ctx, cancel] = WithCancel(Context::Background());
    std::thread canceller([cancel = cancel] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      cancel();
    });
    auto abandoned = reader->ScanLine(ctx);
    canceller.join();
    ASSERT_FALSE(abandoned.ok());
    EXPECT_TRUE(Is(abandoned.error(), Canceled()));
  }
  // The pending read still runs, on its own buffer, and stays the stream's
  // only one; its line has no taker.
  EXPECT_EQ(LineReader::For(in), reader);
  typed.Feed("late\n");
  ASSERT_TRUE(readEnded(reader));

  std::thread person([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    typed.Feed("Ann\n");
  });
  auto answer = reader->ScanLine(Context::Background());
  person.join();
  ASSERT_TRUE(answer.ok()) << answer.error().Message();
  EXPECT_EQ(*answer, "Ann");

  // A context already done does not start a read.
  auto [done, cancel] = WithCancel(Context::Background());
  cancel();
  EXPECT_TRUE(Is(reader->ScanLine(done).error(), Canceled()));
  EXPECT_TRUE(readEnded(reader));
  typed.Close();
}

}  // namespace
}  // namespace zolva::prompt
