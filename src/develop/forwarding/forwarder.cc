/*
 * Checks the parts of a request for bytes that could break out of their place on the wire, serves
 * bodies held in memory, and reduces any forwarding failure to one of three fixed texts. The three
 * errors are single shared objects, so code that fails wraps one of them and EndMessage recognises
 * it by identity.
 */
#include "develop/forwarding/forwarder.h"

#include <algorithm>
#include <cstring>

#include "base/gotext.h"
#include "base/header_key.h"

namespace zolva::forwarding {

namespace {

// Takes an unsigned char so that bytes from 0x80 up, as in UTF-8 text, are not read as negative
// numbers and counted as control bytes.
bool controlByte(unsigned char c) { return c < 0x20 || c == 0x7f; }

// Request-target bytes: nothing that ends the request line or a field.
bool plainTarget(std::string_view s) {
  return std::none_of(s.begin(), s.end(), [](char c) { return c == ' ' || controlByte(static_cast<unsigned char>(c)); });
}

// Spaces and tabs are legal inside a value; carriage return and line feed are not, as they would
// start a new header line.
bool plainFieldValue(std::string_view s) {
  return std::none_of(s.begin(), s.end(), [](char c) { return c != '\t' && controlByte(static_cast<unsigned char>(c)); });
}

// A field name in a log line: quoted, and short even when the name is not.
std::string shownName(std::string_view name) {
  // A 100-byte name shows its first 64 bytes in quotes, with the dots outside them.
  constexpr size_t kShown = 64;
  if (name.size() <= kShown) return gotext::Quote(name);
  return gotext::Quote(name.substr(0, kShown)) + "...";
}

}  // namespace

std::optional<std::string> MalformedRequest(std::string_view method, std::string_view path, std::string_view query,
                                            const HeaderMap& header) {
  const std::string lead = "malformed request: ";
  if (!gotext::IsToken(method)) return lead + "its method is not an HTTP token";
  if (!plainTarget(path)) return lead + "its path holds a control character or a space";
  if (!plainTarget(query)) return lead + "its query holds a control character or a space";
  for (const auto& [name, values] : header) {
    if (!gotext::IsToken(name)) return lead + "header name " + shownName(name) + " is not an HTTP token";
    for (const std::string& v : values)
      if (!plainFieldValue(v)) return lead + "header " + shownName(name) + " has a control character in its value";
  }
  return std::nullopt;
}

Result<size_t> StringBody::Read(char* buf, size_t n) {
  // at_ never passes the text's size, so the subtraction cannot wrap. Reading "hello" four bytes
  // at a time returns 4, 1 and then 0, the end of the stream.
  size_t take = std::min(n, text_.size() - at_);
  std::memcpy(buf, text_.data() + at_, take);
  at_ += take;
  return take;
}

const Error& ErrHelperFailed() {
  static const Error e = NewError("laptop: credential helper failed");
  return e;
}

const Error& ErrUpstreamUnreachable() {
  static const Error e = NewError("laptop: upstream unreachable");
  return e;
}

const Error& ErrRequestFailed() {
  static const Error e = NewError("laptop: request failed");
  return e;
}

std::string EndMessage(const Error& err) {
  if (!err) return "";
  if (Is(err, ErrHelperFailed())) return ErrHelperFailed().Message();
  if (Is(err, ErrUpstreamUnreachable())) return ErrUpstreamUnreachable().Message();
  return ErrRequestFailed().Message();
}

}  // namespace zolva::forwarding
