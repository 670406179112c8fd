/*
 * Digests a file in one read loop: the path form opens the file under its confinement and lends
 * the descriptor to the other form, which feeds an OpenSSL context chunk by chunk.
 */
#include "base/file_hash.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <unistd.h>
#include <vector>

#include <openssl/evp.h>

#include "base/encoding.h"
#include "base/files.h"

namespace zolva::files {

namespace {

constexpr size_t kReadChunk = 1 << 20;

}  // namespace

Result<std::string> HashFileHex(const std::string& path, std::string_view algorithm, const Confinement& confinement) {
  // A named pipe or a device in the file's place is refused, never read.
  ZOLVA_ASSIGN_OR_RETURN(UniqueFd opened, OpenRegular(path, confinement));
  return HashOpenFileHex(opened.get(), path, algorithm);
}

Result<std::string> HashOpenFileHex(int fd, const std::string& shown, std::string_view algorithm) {
  // The view need not end in a NUL, which the C lookup needs, hence the copy.
  const EVP_MD* md = EVP_get_digestbyname(std::string(algorithm).c_str());
  if (md == nullptr) return Errorf("unknown digest algorithm {}", algorithm);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) return Errorf("initialising {}", algorithm);
  std::vector<char> buf(kReadChunk);
  // The offset is kept here, so short reads are harmless: 2.5 MiB may come as 1, 1 and 0.5, then 0
  // ends it.
  for (off_t at = 0;;) {
    ssize_t n = ::pread(fd, buf.data(), buf.size(), at);
    if (n < 0) {
      // `at` has not moved, so the same range is read again.
      if (errno == EINTR) continue;
      return Errorf("read {}: {}", shown, std::strerror(errno));
    }
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<size_t>(n));
    at += n;
  }
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), out, &len);
  // Only `len` bytes are set: 32 for sha256, so 64 digits.
  return encoding::HexEncode(std::string_view(reinterpret_cast<const char*>(out), len));
}

}  // namespace zolva::files
