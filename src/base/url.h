// URLs split and rebuilt by Go's net/url rules, so that values accepted,
// refused or rewritten here match what the platform's own tools do.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace zolva {

struct URL {
  std::string scheme;  // lower case
  std::string opaque;  // "mailto:x" style: everything after the scheme
  bool has_user = false;
  std::string username;  // decoded
  bool has_password = false;
  std::string password;  // decoded
  std::string host;      // as written (validated), port included
  std::string path;      // decoded
  std::string raw_path;  // as written
  bool omit_host = false;
  bool force_query = false;  // a lone "?"
  std::string raw_query;
  std::string fragment;      // decoded
  std::string raw_fragment;  // as written

  // The host without port and IPv6 brackets.
  std::string Hostname() const;
  // The host and port in lower case, the scheme's default port (443 for
  // https, 80 for http) left out: one key for one server.
  std::string HostKey() const;
  std::string String() const;
  // String with a user-info password shown as "xxxxx" (Go's URL.Redacted).
  std::string Redacted() const;
};

// The text of `raw` with its user-info password shown as "xxxxx". A text
// that does not parse as a URL is passed on only when it holds no "@" (it
// cannot carry credentials); otherwise it reads "xxxxx" as a whole.
std::string RedactedURL(std::string_view raw);

// Go's url.Parse: any URL reference, relative ones included.
Result<URL> ParseURL(std::string_view raw);
// Go's url.ParseRequestURI: an absolute URL or an absolute path, no fragment.
Result<URL> ParseRequestURI(std::string_view raw);

// Go's url.QueryEscape and url.PathEscape.
std::string QueryEscape(std::string_view s);
std::string PathEscape(std::string_view s);

// Go's url.QueryUnescape: "+" reads as a space; a bad "%" escape is an error.
Result<std::string> QueryUnescape(std::string_view s);

// A query's values by key, in the order they came.
struct QueryValues {
  std::map<std::string, std::vector<std::string>> values;
  // The first value of `key`, "" when it has none.
  std::string Get(const std::string& key) const;
};

// Go's url.ParseQuery, keeping what parses: a pair with a bad escape or a
// ";" is left out, as Go leaves it out (and reports it, which no caller uses).
QueryValues ParseQuery(std::string_view query);

}  // namespace zolva
