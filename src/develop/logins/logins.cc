/*
 * Makes and checks the values a browser login passes around, and keeps the record of a declined
 * offer. A login draws its verifier or state from NewVerifier and derives the Challenge from the
 * verifier; the code comes back either pasted, through ParsePastedCode, or in a callback query,
 * through DecideCallback, which compares states with SameState. For the offer, WriteOffer stores
 * what EncodeOffer spells and OfferDeclined reads it back through DecodeOffer. Malformed input
 * ends in an empty, unknown or false answer.
 */
#include "develop/logins/logins.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "base/base64.h"
#include "base/files.h"
#include "base/user_folder.h"
#include "base/file_open.h"
#include "base/gotext.h"
#include "base/json.h"
#include "base/sha256.h"
#include "base/json_bounded.h"

namespace zolva::develop::logins {

Result<std::string> NewVerifier() {
  unsigned char bytes[32];
  // RAND_bytes returns 1 only on success; after any other result the buffer may hold no random
  // data and must not be encoded.
  if (RAND_bytes(bytes, sizeof bytes) != 1) return NewError("no secure random bytes for the login's verifier");
  return base64::EncodeURL(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes), false);
}

std::string Challenge(std::string_view verifier) { return base64::EncodeURL(Sha256(verifier), false); }

bool SameState(std::string_view got, std::string_view want) {
  if (got.size() != want.size()) return false;
  if (want.empty()) return true;
  return CRYPTO_memcmp(got.data(), want.data(), want.size()) == 0;
}

std::optional<PastedCode> ParsePastedCode(std::string_view text) {
  std::string trimmed = gotext::TrimSpace(text);
  size_t hash = trimmed.find('#');
  // Later hashes stay in the state: "ab#cd#ef" gives the code "ab" and the state "cd#ef".
  if (hash == std::string::npos || hash == 0 || hash + 1 == trimmed.size()) return std::nullopt;
  return PastedCode{trimmed.substr(0, hash), trimmed.substr(hash + 1)};
}

std::string EncodeOffer(const Offer& offer) {
  nlohmann::ordered_json j;
  j["declined"] = offer.declined;
  if (offer.declinedAt.set) j["declined_at"] = FormatRFC3339Nano(offer.declinedAt);
  return j.dump();
}

std::optional<Offer> DecodeOffer(std::string_view bytes) {
  nlohmann::json j = boundedjson::ParseOrDiscarded(bytes);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  Offer offer;
  // A missing or null member keeps its default, so {} decodes as an offer not declined; a member
  // of the wrong type rejects the whole record.
  if (auto it = j.find("declined"); it != j.end() && !it->is_null()) {
    if (!it->is_boolean()) return std::nullopt;
    offer.declined = it->get<bool>();
  }
  if (auto it = j.find("declined_at"); it != j.end() && !it->is_null()) {
    if (!it->is_string()) return std::nullopt;
    auto at = ParseRFC3339(it->get<std::string>());
    if (!at.ok()) return std::nullopt;
    offer.declinedAt = *at;
  }
  return offer;
}

namespace {

std::string first(const QueryValues& query, const std::string& key) {
  auto it = query.values.find(key);
  return it == query.values.end() || it->second.empty() ? "" : it->second.front();
}

}  // namespace

Callback DecideCallback(const QueryValues& query, std::string_view state) {
  Callback c;
  // The state is compared before the other parameters are read, so a foreign callback's code or
  // error never reaches value.
  if (!SameState(first(query, "state"), state)) {
    c.body = "This is not the login zolva started. You can close this window.\n";
    return c;
  }
  // An error wins when the query carries a code as well. The status stays at its default 400 for
  // every outcome but a code.
  if (std::string err = first(query, "error"); !err.empty()) {
    c.kind = Callback::Kind::Refused;
    c.value = err;
    c.body = "Google did not complete the login. You can close this window and return to the terminal.\n";
    return c;
  }
  if (std::string code = first(query, "code"); !code.empty()) {
    c.kind = Callback::Kind::Code;
    c.status = 200;
    c.value = code;
    c.body = "Google login received. You can close this window and return to the terminal.\n";
    return c;
  }
  c.kind = Callback::Kind::NoCode;
  c.body = "Missing authorization code. You can close this window.\n";
  return c;
}

Visibility VisibilityOfBody(std::string_view body) {
  nlohmann::json j = boundedjson::ParseOrDiscarded(body);
  if (j.is_discarded() || !j.is_object()) return Visibility::Unknown;
  auto it = j.find("private");
  // A "private" that is a string or a number is Unknown; get<bool>() would throw on it.
  if (it == j.end() || !it->is_boolean()) return Visibility::Unknown;
  return it->get<bool>() ? Visibility::Private : Visibility::Public;
}

std::string OfferPath(const std::string& approvalsPath) {
  return (std::filesystem::path(approvalsPath).parent_path() / "claude-offer.json").string();
}

bool OfferDeclined(const std::string& path) {
  struct stat seen {};
  if (::lstat(path.c_str(), &seen) != 0 || !S_ISREG(seen.st_mode)) return false;
  Result<files::UniqueFd> file = files::OpenAnyForRead(path, files::Confinement::UserOwn().NoFinalLink());
  if (!file.ok()) return false;
  // release() takes the descriptor from its owner, so it has to be closed by hand; that is why a
  // mismatch returns only after the close.
  int fd = file->release();
  struct stat opened {};
  // A file swapped in between the look and the open is not the one looked at.
  bool same = ::fstat(fd, &opened) == 0 && opened.st_dev == seen.st_dev && opened.st_ino == seen.st_ino &&
              S_ISREG(opened.st_mode);
  std::string bytes;
  if (same) {
    char buf[4096];
    size_t got = 0;
    // read may give fewer bytes than asked, so it repeats until end of file, an error or a full
    // buffer. A record cut off at 4096 bytes in mid-object does not parse and counts as not
    // declined.
    while (got < sizeof buf) {
      ssize_t n = ::read(fd, buf + got, sizeof buf - got);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    bytes.assign(buf, got);
  }
  ::close(fd);
  if (!same) return false;
  auto offer = DecodeOffer(bytes);
  return offer && offer->declined;
}

void WriteOffer(const std::string& path, const Offer& offer) {
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::path(path).parent_path();
  // The folder has to exist before the record can be written, so a failure here ends the call; a
  // failed chmod does not.
  if (!files::MkdirAllConfined(dir.string(), 0700, files::Confinement::UserOwn()).ok()) return;
  (void)files::ChmodConfined(dir.string(), 0700, files::Confinement::UserOwn());
  (void)files::WriteFileAtomicOwnerOnly(path, EncodeOffer(offer), files::Confinement::UserOwn());
}

}  // namespace zolva::develop::logins
