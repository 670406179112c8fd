/*
 * Turns the environment, the executable's path and the system's random source into the client id,
 * request ids and settings that calls and metrics use. Settings and ClientID compute on first use
 * and keep the result, so a variable changed later has no effect on them, while readSettings and
 * resolveClientID work afresh each time. NewUUID keeps nothing between calls: Invoke takes one id
 * before its first attempt and repeats it on each retry.
 */
#include "platform/connection/identity.h"

#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <optional>

#include "base/decimal.h"
#include "base/gotext.h"
#include "base/header_value.h"
#include "frame/logger.h"

namespace zolva::platform::connection {

namespace {

bool isASCIILetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool isAbsolutePath(std::string_view p) {
  if (p.starts_with("/") || p.starts_with("\\\\")) return true;
  return p.size() >= 3 && isASCIILetter(p[0]) && p[1] == ':' && (p[2] == '/' || p[2] == '\\');
}

std::string envOr(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

}  // namespace

envStruct readSettings() {
  envStruct s;
  bool* flags[] = {&s.EnableClientHandlingTimeHistogram, &s.EnableClientStreamReceiveTimeHistogram,
                   &s.EnableClientStreamSendTimeHistogram};
  const char* names[] = {"ENABLE_CLIENT_HANDLING_TIME_HISTOGRAM", "ENABLE_CLIENT_STREAM_RECEIVE_TIME_HISTOGRAM",
                         "ENABLE_CLIENT_STREAM_SEND_TIME_HISTOGRAM"};
  // Variables are read in array order, the retry count last, so those before the bad one keep what
  // they parsed to. A bad second flag leaves the first as read, clears the second and third, and
  // sets the retry count to 0.
  auto fail = [&](size_t from, const std::string& name, const std::string& value) {
    for (size_t i = from; i < 3; ++i) *flags[i] = false;
    s.GrpcClientMaxRetry = 0;
    logging::Warn("Failed to process environment variables", "error",
                  "env: parse error on field " + name + ": invalid value " + value);
    return s;
  };
  for (size_t i = 0; i < 3; ++i) {
    const char* v = std::getenv(names[i]);
    // An unset variable keeps the struct's default, which is true for the flags.
    if (!v) continue;
    auto b = gotext::ParseBool(v);
    if (!b) return fail(i, names[i], v);
    *flags[i] = *b;
  }
  if (const char* v = std::getenv("GRPC_CLIENT_MAX_RETRY")) {
    auto n = decimal::Parse(std::string_view(v), 0u, std::numeric_limits<unsigned>::max(), decimal::Sign::kNone);
    // Index 3 is past the last flag, so all three stay as parsed.
    if (!n) return fail(3, "GRPC_CLIENT_MAX_RETRY", v);
    s.GrpcClientMaxRetry = *n;
  }
  return s;
}

const envStruct& Settings() {
  static const envStruct settings = readSettings();
  return settings;
}

std::string Normalize(std::string_view path) {
  if (!isAbsolutePath(path)) return std::string(path);
  std::string_view p = path;
  while (!p.empty() && (p.back() == '/' || p.back() == '\\')) p.remove_suffix(1);
  // A path made of separators alone, such as "/", comes back whole rather than empty.
  // "/opt/zolva/" gives "zolva", and "C:\" gives "C:", where no separator is left to cut at.
  if (p.empty()) return std::string(path);
  size_t cut = p.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? p : p.substr(cut + 1));
}

// Each source's value travels as call metadata: one gRPC would refuse (a
// program renamed with an accent, a setting with a line break) gives way
// to the next source.
std::string resolveClientID() {
  auto usable = [](const std::string& v) { return !v.empty() && FirstUnsafeHeaderByte(v) == std::string::npos; };
  if (std::string v = envOr("K_SERVICE"); usable(v)) return v;
  if (std::string v = envOr("ZV_CLIENT_ID"); usable(v)) return v;
  char buf[4096];
  // readlink writes no terminating zero, so the name is built from the returned length.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  if (n <= 0) return "unknown";
  std::string name = Normalize(std::string_view(buf, static_cast<size_t>(n)));
  return usable(name) ? name : "unknown";
}

const std::string& ClientID() {
  static const std::string id = resolveClientID();
  return id;
}

std::string NewUUID() {
  unsigned char b[16];
  size_t got = 0;
  while (got < sizeof(b)) {
    // getrandom may be interrupted or give fewer bytes than asked: the loop goes on from what it
    // has.
    ssize_t n = ::getrandom(b + got, sizeof(b) - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      std::fputs("fatal: no secure random source for a request id\n", stderr);
      std::abort();
    }
    got += static_cast<size_t>(n);
  }
  // Version 4 goes in the high half of byte 6 and the variant in the top two bits of byte 8: 0xff
  // becomes 0x4f and 0xbf.
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  static const char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(hex[b[i] >> 4]);
    out.push_back(hex[b[i] & 15]);
  }
  return out;
}

}  // namespace zolva::platform::connection
