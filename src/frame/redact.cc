/*
 * Strips user information and the query from text that parses as a URL, and replaces suspect text
 * that does not parse.
 */
#include "frame/redact.h"

#include "base/url.h"

namespace zolva::redact {

std::string FlagURLCredentials(std::string_view text) {
  constexpr char kRedacted[] = "[REDACTED]";
  if (text.find('@') == std::string_view::npos && text.find('?') == std::string_view::npos) return std::string(text);
  auto parsed = ParseURL(text);
  if (!parsed.ok()) return kRedacted;
  URL u = std::move(parsed).value();
  bool had_user = u.has_user;
  if (had_user) {
    u.username = kRedacted;
    u.has_password = false;
    u.password.clear();
  }
  if (!u.raw_query.empty()) {
    u.raw_query.clear();
    u.force_query = false;
  } else if (!had_user) {
    // With neither part present, as when "@" stands in the path, the text keeps its exact
    // spelling.
    return std::string(text);
  }
  std::string out = u.String();
  return out.empty() ? kRedacted : out;
}

}  // namespace zolva::redact
