/*
 * Exercises hash parsing, checked and limited readers, gzip decoding, registry error text and
 * Base64, all on strings in memory. The readers are stacked: a StringReader is wrapped by a
 * verifying, limiting or gunzipping reader, ReadAll pulls the bytes through, and the tests look
 * for a failure in its result. ReadAll's second argument is a cap of its own, kept above the data
 * size wherever the wrapper is what is being tested.
 */
#include <zlib.h>

#include <gtest/gtest.h>

#include "base/base64.h"
#include "oci/digest.h"
#include "oci/errors.h"
#include "oci/io.h"

namespace zolva::oci {
namespace {

// The messages also fix the order of the checks: "sha256:ABC" is both upper case and too short,
// yet the complaint is about the character "A", not the length.
TEST(DigestTest, NewHashRefusals) {
  struct {
    std::string text, message;
  } cases[] = {
      {"sha256", "cannot parse hash: \"sha256\""},
      {"sha256:", "cannot parse hash: \"sha256:\""},
      {"sha256:ABC", "found non-hex character in hash: A"},
      {"md5:abcd", "unsupported hash: \"md5\""},
      {"sha256:abcd", "wrong number of hex digits for sha256: abcd"},
  };
  for (const auto& c : cases) {
    auto h = NewHash(c.text);
    ASSERT_FALSE(h.ok()) << c.text;
    EXPECT_EQ(h.error().Message(), c.message);
  }
  // SHA-256 has 32 bytes, hence 64 hex digits.
  EXPECT_TRUE(NewHash("sha256:" + std::string(64, '0')).ok());
}

TEST(DigestTest, VerifyingReaderChecksAtTheEnd) {
  std::string data(100000, 'x');
  Hash good = SHA256(data);
  auto ok = VerifyingReader(StringReader(data), good, static_cast<int64_t>(data.size()));
  EXPECT_TRUE(ReadAll(*ok, 1 << 20).ok());

  std::string bad = data;
  // The length stays the same, so only the digest can reveal the change.
  bad[500] = 'y';
  auto mismatch = VerifyingReader(StringReader(bad), good, static_cast<int64_t>(data.size()));
  auto r = ReadAll(*mismatch, 1 << 20);
  ASSERT_FALSE(r.ok());
  ASSERT_NE(r.error().As<DigestMismatchError>(), nullptr) << r.error().Message();

  // Longer than declared fails as the extra bytes arrive; shorter at the end.
  auto longer = VerifyingReader(StringReader(data + "z"), good, static_cast<int64_t>(data.size()));
  EXPECT_FALSE(ReadAll(*longer, 1 << 20).ok());
  auto shorter = VerifyingReader(StringReader(data.substr(1)), good, static_cast<int64_t>(data.size()));
  EXPECT_FALSE(ReadAll(*shorter, 1 << 20).ok());
}

// Ten bytes pass a limit of 10 and eleven fail with an error; they are not silently cut to ten.
// ReadAll's own cap follows the same rule.
TEST(IoTest, LimitsAreExact) {
  auto exact = LimitReader(StringReader(std::string(10, 'a')), 10);
  EXPECT_TRUE(ReadAll(*exact, 100).ok());
  auto over = LimitReader(StringReader(std::string(11, 'a')), 10);
  auto r = ReadAll(*over, 100);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().As<SizeLimitError>(), nullptr);
  auto all = ReadAll(*StringReader(std::string(11, 'a')), 10);
  EXPECT_FALSE(all.ok());
}

std::string gzip(const std::string& data) {
  z_stream z{};
  // Adding 16 to the window bits makes zlib write a gzip wrapper instead of a zlib one.
  deflateInit2(&z, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // deflateBound is asked after the stream is set up, so one deflate call with Z_FINISH has room
  // for everything; total_out then trims the unused tail.
  std::string out(deflateBound(&z, data.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

TEST(IoTest, MaybeGunzip) {
  std::string text;
  // Makes 108,890 bytes of text, far below the cap of 1 << 24.
  for (int i = 0; i < 20000; ++i) text += std::to_string(i) + ",";
  auto plain = ReadAll(*MaybeGunzip(StringReader(text)), 1 << 24);
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(*plain, text);
  auto unzipped = ReadAll(*MaybeGunzip(StringReader(gzip(text))), 1 << 24);
  ASSERT_TRUE(unzipped.ok()) << unzipped.error().Message();
  EXPECT_EQ(*unzipped, text);
  // Two members read as one stream, as gzip(1) does.
  auto two = ReadAll(*MaybeGunzip(StringReader(gzip("ab") + gzip("cd"))), 100);
  ASSERT_TRUE(two.ok()) << two.error().Message();
  EXPECT_EQ(*two, "abcd");
  std::string cut = gzip(text);
  // Half a stream has lost its end, and that must be an error, not a shorter text.
  cut.resize(cut.size() / 2);
  EXPECT_FALSE(ReadAll(*MaybeGunzip(StringReader(cut)), 1 << 24).ok());
  // The limit counts uncompressed bytes.
  EXPECT_FALSE(ReadAll(*LimitReader(MaybeGunzip(StringReader(gzip(text))), 1000), 1 << 24).ok());
}

TEST(ErrorsTest, RegistryErrorIsBoundedAndSanitised) {
  std::string body = R"({"errors":[{"code":"MANIFEST_UNKNOWN","message":"manifest unknown","detail":{"Tag":"x"}}]})";
  // Wrapped on purpose: the status and diagnostic checks below must see through the added context.
  Error e = Wrap(NewRegistryError("GET", "https://r.io/v2/a/manifests/x", 404, body), "fetching");
  EXPECT_TRUE(IsStatus(e, 404));
  EXPECT_TRUE(HasDiagnostic(e, "MANIFEST_UNKNOWN"));
  EXPECT_FALSE(IsAuthError(e));
  EXPECT_EQ(e.Message(), "fetching: GET https://r.io/v2/a/manifests/x: unexpected status code 404 Not Found: "
                         "MANIFEST_UNKNOWN: manifest unknown");

  // The colour sequences must vanish whole, while "\r" and "\n" become one space each, hence the
  // two spaces in "red  AAAA" below.
  std::string hostile = "\x1b[31mred\x1b[0m\r\n" + std::string(100000, 'A');
  Error h = NewRegistryError("GET", "https://user:pw@cdn.io/blob?X-Amz-Signature=secret", 500, hostile);
  std::string msg = h.Message();
  EXPECT_EQ(msg.find('\x1b'), std::string::npos);
  EXPECT_EQ(msg.find("secret"), std::string::npos);
  EXPECT_EQ(msg.find("pw"), std::string::npos);
  // Leaves room for the method, URL and status text around the capped body.
  EXPECT_LT(msg.size(), 2 * kErrorBodyCap);
  EXPECT_NE(msg.find("https://cdn.io/blob?[REDACTED]"), std::string::npos) << msg;
  // The body is cleaned by the one cleaner, onto one line and marked where cut.
  EXPECT_NE(msg.find(": red  AAAA"), std::string::npos) << msg.substr(0, 200);
  EXPECT_EQ(msg.substr(msg.size() - 3), "...");

  Error d = NewRegistryError("GET", "https://r.io/v2/a/blobs/x", 403,
                             R"({"errors":[{"code":"DENIED\u001b[2J","message":"no\u0007\u009b access\nhere"}]})");
  // U+009B opens no sequence: it goes alone.
  EXPECT_NE(d.Message().find(": DENIED: no access here"), std::string::npos) << d.Message();
}

TEST(Base64Test, GoCompatible) {
  EXPECT_EQ(base64::Encode("user:pa ss"), "dXNlcjpwYSBzcw==");
  // The standard alphabet with padding would give "+/8=" for these two bytes.
  EXPECT_EQ(base64::Encode("\xfb\xff", base64::Alphabet::kURL, false), "-_8");
  auto d = base64::Decode("dXNlcjpwYSBzcw==");
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(*d, "user:pa ss");
  // One "=" short, so 15 characters instead of a multiple of four: padding is required, not
  // optional.
  EXPECT_FALSE(base64::Decode("dXNlcjpwYSBzcw=").ok());
  EXPECT_FALSE(base64::Decode("dX!l").ok());
  // The same text is refused or accepted by alphabet alone, so the two are not mixed.
  EXPECT_FALSE(base64::Decode("-_8", base64::Alphabet::kStd, false).ok());
  EXPECT_TRUE(base64::Decode("-_8", base64::Alphabet::kURL, false).ok());
}

}  // namespace
}  // namespace zolva::oci
