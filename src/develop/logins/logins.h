// The pieces the develop family's outside logins (Claude, Google, GitHub)
// share, and the readers of what reaches them from outside: the code the
// user pastes back, the query of a loopback callback, the offer record on
// disk and GitHub's answer about a repository's visibility. Every reader
// takes any bytes and answers; none throws.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/timefmt.h"
#include "base/url.h"

namespace zolva::develop::logins {

// A fresh RFC 7636 code verifier (also used as a state): 32 random bytes in
// unpadded base64url, 43 characters.
Result<std::string> NewVerifier();
// The S256 challenge of a verifier: unpadded base64url of its SHA-256.
std::string Challenge(std::string_view verifier);
// Whether a returned state is the one sent, in time that does not depend on
// where they differ; different lengths never match.
bool SameState(std::string_view got, std::string_view want);

// The text the vendor's page shows, "code#state", pasted back: trimmed, cut
// at the first "#"; none when there is no "#" or either side is empty.
struct PastedCode {
  std::string code, state;
};
std::optional<PastedCode> ParsePastedCode(std::string_view text);

// The record that the user declined the held-login offer on this machine:
// compact JSON {"declined":…,"declined_at":…}.
struct Offer {
  bool declined = false;
  Time declinedAt;  // unset: left out
};
std::string EncodeOffer(const Offer& offer);
// None for anything that does not decode as the record.
std::optional<Offer> DecodeOffer(std::string_view bytes);
// The offer record's file: claude-offer.json beside the approvals file.
std::string OfferPath(const std::string& approvalsPath);
// Whether the file at `path` is a regular file (links not followed) whose
// record says declined.
bool OfferDeclined(const std::string& path);
// Writes the record, making its folder (owner only) first; failures are
// dropped, as the offer is only asked again.
void WriteOffer(const std::string& path, const Offer& offer);

// What a loopback OAuth callback is answered, and what it hands the waiting
// login. A foreign state is answered and hands nothing.
struct Callback {
  enum class Kind { Foreign, Code, Refused, NoCode };
  Kind kind = Kind::Foreign;
  int status = 400;
  std::string body;   // plain text with its newline
  std::string value;  // the code, or the provider's error value
};
Callback DecideCallback(const QueryValues& query, std::string_view state);

// A repository's visibility as GitHub's REST API tells an anonymous caller.
enum class Visibility { Unknown = 0, Public = 1, Private = 2 };
// From the body of a 200 answer: only the member "private" counts.
Visibility VisibilityOfBody(std::string_view body);

}  // namespace zolva::develop::logins
