// The size-limited reader: exactly the limit reads to its end; one byte
// more fails with the size error, on that read and every later one.
#include "base/limitio.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace zolva::limitio {
namespace {

class StringReader : public Reader {
 public:
  explicit StringReader(std::string data) : data_(std::move(data)) {}
  ReadResult Read(char* buf, size_t size) override {
    size_t n = std::min(size, data_.size() - at_);
    std::memcpy(buf, data_.data() + at_, n);
    at_ += n;
    return {n, n == 0, Error()};
  }

 private:
  std::string data_;
  size_t at_ = 0;
};

// Reads in chunks of 3 until end or error.
std::pair<std::string, Error> drain(Reader& r) {
  std::string out;
  char buf[3];
  while (true) {
    ReadResult res = r.Read(buf, sizeof buf);
    out.append(buf, res.n);
    if (res.err || res.eof) return {out, res.err};
  }
}

TEST(LimitedReaderTest, ExactLimitAndOneMore) {
  StringReader exact("abcdefg");
  LimitedReader limited(exact, 7);
  auto [all, err] = drain(limited);
  EXPECT_EQ(all, "abcdefg");
  EXPECT_FALSE(err);

  StringReader longer("abcdefgh");
  LimitedReader capped(longer, 7);
  auto [part, over] = drain(capped);
  EXPECT_EQ(part, "abcdefg");
  ASSERT_TRUE(over);
  const auto* size = over.As<SizeLimitExceededError>();
  ASSERT_NE(size, nullptr);
  EXPECT_EQ(size->Limit, 7);
  EXPECT_EQ(over.Message(), "size limit exceeded: limit is 7 bytes");
  char b;
  EXPECT_NE(capped.Read(&b, 1).err.As<SizeLimitExceededError>(), nullptr);

  StringReader none("x");
  LimitedReader zero(none, 0);
  EXPECT_NE(zero.Read(&b, 1).err.As<SizeLimitExceededError>(), nullptr);
}

}  // namespace
}  // namespace zolva::limitio
