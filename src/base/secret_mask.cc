/*
 * Keeps a bounded, process-wide list of secrets and replaces their appearances in free text with a
 * fixed mark. Each secret is expanded once, when remembered, into its possible spellings; masking
 * then only searches for those. Remembering and masking share one mutex, so they may be called
 * from different threads.
 */
#include "base/secret_mask.h"

#include <algorithm>
#include <deque>
#include <iterator>
#include <mutex>
#include <vector>

#include "base/base64.h"
#include "base/gotext.h"
#include "base/url.h"

namespace zolva::secretmask {

namespace {

// The most secrets remembered: a long run that forwards many requests'
// cookies forgets the oldest first.
constexpr size_t kMaxSecrets = 256;

struct remembered {
  // Held for any use of the two containers: `forms` is derived from `secrets` and is rebuilt under
  // the same lock.
  std::mutex mu;
  std::deque<std::vector<std::string>> secrets;  // each one's forms, oldest first
  std::vector<std::string> forms;                // all of them, longest first, so a form inside another goes with it
};

remembered& theForms() {
  // Allocated once and not destroyed, so text can still be masked while the process shuts down.
  static remembered* r = new remembered();
  return *r;
}

// "Az" becomes "41 7a": lower case, one space between bytes.
std::string hexBytes(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    if (!out.empty()) out += ' ';
    out += kHex[c >> 4];
    out += kHex[c & 0xf];
  }
  return out;
}

std::vector<std::string> formsOf(std::string_view secret) {
  std::vector<std::string> forms = {std::string(secret)};
  for (base64::Alphabet a : {base64::Alphabet::kStd, base64::Alphabet::kURL}) {
    forms.push_back(base64::Encode(secret, a, true));
    forms.push_back(base64::Encode(secret, a, false));
  }
  forms.push_back(QueryEscape(secret));
  forms.push_back(PathEscape(secret));
  forms.push_back(hexBytes(secret));
  return forms;
}

}  // namespace

bool IsCredentialHeader(std::string_view name) {
  const std::string lower = gotext::ToLower(name);
  return lower == "authorization" || lower == "proxy-authorization" || lower == "cookie" || lower == "x-api-key";
}

void Remember(std::string_view secret) {
  // An empty form would match at every position, and the loop in Masked would not end.
  if (secret.empty()) return;
  remembered& r = theForms();
  std::lock_guard<std::mutex> held(r.mu);
  for (auto it = r.secrets.begin(); it != r.secrets.end(); ++it) {
    // The first form is the secret itself, so it serves as the key. A known secret moves to the
    // newest end, which keeps one in steady use from being forgotten; if already newest, nothing
    // needs rebuilding.
    if (it->front() != secret) continue;
    if (std::next(it) == r.secrets.end()) return;
    r.secrets.erase(it);
    break;
  }
  r.secrets.push_back(formsOf(secret));
  if (r.secrets.size() > kMaxSecrets) r.secrets.pop_front();
  r.forms.clear();
  for (const std::vector<std::string>& forms : r.secrets) r.forms.insert(r.forms.end(), forms.begin(), forms.end());
  // Equal lengths are ordered by content so that duplicates become neighbours for std::unique.
  // "abc", for one, is "YWJj" in all four base64 variants.
  std::sort(r.forms.begin(), r.forms.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() > b.size() : a < b;
  });
  r.forms.erase(std::unique(r.forms.begin(), r.forms.end()), r.forms.end());
}

// "Basic dXNlcjpwYXNz" leaves four entries: the whole value, "dXNlcjpwYXNz", "user:pass" and
// "pass". Each Remember call takes the lock itself, so it must not be held here.
void RememberHeaderValue(std::string_view value) {
  Remember(value);
  const size_t space = value.find(' ');
  if (space == std::string_view::npos) return;
  std::string_view credentials = value.substr(space + 1);
  while (credentials.starts_with(' ')) credentials.remove_prefix(1);
  Remember(credentials);
  if (gotext::ToLower(value.substr(0, space)) != "basic") return;
  Result<std::string> pair = base64::Decode(credentials);
  if (!pair.ok()) return;
  Remember(*pair);
  if (const size_t colon = pair->find(':'); colon != std::string::npos)
    Remember(std::string_view(*pair).substr(colon + 1));
}

std::string Masked(std::string_view text) {
  std::string out(text);
  remembered& r = theForms();
  std::lock_guard<std::mutex> held(r.mu);
  for (const std::string& form : r.forms) {
    // The search resumes behind the inserted mark, so a form that occurs within the mark is not
    // found there again and the loop ends.
    for (size_t at = out.find(form); at != std::string::npos; at = out.find(form, at + sizeof(kMasked) - 1)) {
      out.replace(at, form.size(), kMasked);
    }
  }
  return out;
}

}  // namespace zolva::secretmask
