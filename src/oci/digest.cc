/*
 * Turns text into a checked Hash, computes digests through OpenSSL's EVP interface, and checks a
 * blob while it streams. verifyingReader feeds the bytes it passes on into its own Hasher and
 * compares the result with the wanted Hash once the inner reader reports its end. A caller
 * therefore holds the bytes before the verdict, and must read until 0 or an error to get one. A
 * Hasher takes its Update calls first and then a single Finish.
 */
#include "oci/digest.h"

#include <openssl/evp.h>

#include "base/encoding.h"
#include "base/gotext.h"

namespace zolva::oci {
namespace {

bool isLowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

Result<Hash> NewHash(std::string_view text) {
  size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == text.size()) {
    return Errorf("cannot parse hash: {}", gotext::Quote(text));
  }
  std::string_view algorithm = text.substr(0, colon), hex = text.substr(colon + 1);
  for (char c : hex) {
    // Upper case is refused rather than folded, because Hash equality compares the text as it
    // stands.
    if (!isLowerHex(c)) return Errorf("found non-hex character in hash: {}", c);
  }
  size_t want = 0;
  if (algorithm == "sha256") want = 64;
  else if (algorithm == "sha512") want = 128;
  else return Errorf("unsupported hash: {}", gotext::Quote(algorithm));
  if (hex.size() != want) return Errorf("wrong number of hex digits for {}: {}", algorithm, hex);
  return Hash{std::string(algorithm), std::string(hex)};
}

Hasher::Hasher(std::string_view algorithm) : algorithm_(algorithm) {
  auto* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, algorithm_ == "sha512" ? EVP_sha512() : EVP_sha256(), nullptr);
  ctx_ = ctx;
}

Hasher::~Hasher() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }

void Hasher::Update(std::string_view data) {
  EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), data.data(), data.size());
}

Hash Hasher::Finish() {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), md, &n);
  return Hash{algorithm_, encoding::HexEncode(std::string_view(reinterpret_cast<const char*>(md), n))};
}

Hash SHA256(std::string_view data) {
  Hasher h("sha256");
  h.Update(data);
  return h.Finish();
}

std::string DigestMismatchError::Message() const {
  return fmt::format("digest mismatch: want {}, got {}", want_.String(), got_.String());
}

namespace {

class verifyingReader : public Reader {
 public:
  // hasher_ is set up from the member want_, since the parameter has been moved from by then; this
  // needs want_ declared before hasher_.
  verifyingReader(ReaderPtr inner, Hash want, int64_t size)
      : inner_(std::move(inner)), want_(std::move(want)), size_(size), hasher_(want_.algorithm) {}

  Result<size_t> Read(char* buf, size_t n) override {
    // Finish has ended the hash context by now, so a read after the end must not reach it again.
    if (done_) return size_t{0};
    ZOLVA_ASSIGN_OR_RETURN(size_t k, inner_->Read(buf, n));
    read_ += static_cast<int64_t>(k);
    // With size 10 and two reads of 6 bytes, the second makes read_ 12 and fails before it is
    // hashed. A negative size turns both size tests off.
    if (size_ >= 0 && read_ > size_) {
      return Errorf("blob {}: more than the declared {} bytes", want_.String(), size_);
    }
    if (k > 0) {
      hasher_.Update(std::string_view(buf, k));
      return k;
    }
    done_ = true;
    if (size_ >= 0 && read_ != size_) {
      return Errorf("blob {}: got {} bytes, want {}", want_.String(), read_, size_);
    }
    Hash got = hasher_.Finish();
    if (got != want_) return Error(std::make_shared<DigestMismatchError>(want_, got));
    return size_t{0};
  }

 private:
  ReaderPtr inner_;
  Hash want_;
  int64_t size_;
  Hasher hasher_;
  int64_t read_ = 0;
  bool done_ = false;
};

}  // namespace

ReaderPtr VerifyingReader(ReaderPtr inner, Hash want, int64_t size) {
  return std::make_unique<verifyingReader>(std::move(inner), std::move(want), size);
}

}  // namespace zolva::oci
