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
  // The port a connection to it takes: the one written (1 to 65535), else
  // the scheme's (443 for https, 80 for http); 0 when there is neither.
  int Port() const;
  // "host:port" with that port, an IPv6 address in brackets: what a
  // connection reaches, as a proxy's tunnel is asked for it.
  std::string HostPort() const;
  // The host as HostNameKey gives it and the port, the scheme's default
  // port (443 for https, 80 for http) left out: one key for one server.
  std::string HostKey() const;
  std::string String() const;
  // String with a user-info password shown as "xxxxx" (Go's URL.Redacted).
  std::string Redacted() const;

 private:
  // The path as String writes it: as written where that is valid, else
  // with what must be escaped escaped.
  std::string escapedPath() const;
};

// The text of `raw` with its user-info password shown as "xxxxx". A text
// that does not parse as a URL is passed on only when it holds no "@" (it
// cannot carry credentials); otherwise it reads "xxxxx" as a whole.
std::string RedactedURL(std::string_view raw);

// Go's url.Parse: any URL reference, relative ones included.
Result<URL> ParseURL(std::string_view raw);
// Go's url.ParseRequestURI: an absolute URL or an absolute path, no fragment.
Result<URL> ParseRequestURI(std::string_view raw);

// Whether `digits` is a port a connection can use: 1 to 65535 in decimal.
// Every URL the parsers above take is held to it (Go's own parser takes any
// digits, which a socket address then wraps to 16 bits), and so is every
// endpoint the program dials.
bool IsPort(std::string_view digits);

// Whether `text` is a service the program may connect to as given: an
// absolute http:// or https:// URL naming a host, its port (when it names
// one) 1 to 65535, no space and no control character. The error says why
// not, in words that follow the caller's naming of the value ("... is not a
// valid URL for platform.api: it holds a space").
Status CheckServiceURL(std::string_view text);
// CheckServiceURL at the last hop, where a request is about to be sent:
// every transport asks it, whoever built the URL (a flag, a variable, a
// server's link), so no port out of range reaches a socket. The error
// names only the scheme and host of the URL.
Status CheckRequestURL(std::string_view url);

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
