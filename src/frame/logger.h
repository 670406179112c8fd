// Structured logging: records with time, level, message, call site and
// ordered attributes, written by a text handler (the commands' logger on
// standard error) or a JSON handler for Cloud Logging (the start-up logger).
// A context carries the command's logger; FromContext falls back to the
// process-wide default.
#pragma once

#include <atomic>
#include <chrono>
#include <concepts>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/context.h"
#include "base/duration.h"
#include "base/error.h"
#include "base/printable.h"
#include "frame/loglevel.h"

namespace zolva::logging {

struct Attr;

struct AttrValue {
  enum Kind { String, Int, Float, Bool, Duration, Level, Group };
  Kind kind = String;
  std::string str;
  int64_t integer = 0;  // Int, Duration (nanoseconds), Level
  double real = 0;
  bool boolean = false;
  std::vector<Attr> group;
};

struct Attr {
  std::string key;
  AttrValue value;
};

AttrValue ValueOf(std::string_view s);
AttrValue ValueOf(const char* s);
AttrValue ValueOf(const std::string& s);
AttrValue ValueOf(bool b);
AttrValue ValueOf(double d);
AttrValue ValueOf(zolva::Duration d);
AttrValue ValueOf(const Error& e);
AttrValue ValueOf(AttrValue v);
template <std::integral I>
  requires(!std::same_as<I, bool>)
AttrValue ValueOf(I i) {
  AttrValue v;
  v.kind = AttrValue::Int;
  v.integer = static_cast<int64_t>(i);
  return v;
}
AttrValue LevelValue(int level);
Attr Group(std::string key, std::vector<Attr> attrs);

// Where a record was made. Our own rather than std::source_location, which
// libstdc++ offers only to compilers with its builtin (clang 14, which the
// fuzz build uses, has none); the three builtins below exist in both.
struct SourceLocation {
  static constexpr SourceLocation current(const char* file = __builtin_FILE(), int line = __builtin_LINE(),
                                          const char* function = __builtin_FUNCTION()) {
    return SourceLocation{file, line, function};
  }
  constexpr const char* file_name() const { return file_; }
  constexpr unsigned line() const { return static_cast<unsigned>(line_); }
  constexpr const char* function_name() const { return function_; }

  const char* file_ = "";
  int line_ = 0;
  const char* function_ = "";
};

struct Record {
  std::chrono::system_clock::time_point time;
  int level = 0;
  std::string message;
  SourceLocation source;
  std::vector<Attr> attrs;
};

class Handler {
 public:
  virtual ~Handler() = default;
  virtual bool Enabled(const Context& ctx, int level) const = 0;
  virtual void Handle(const Context& ctx, const Record& r) = 0;
  virtual std::shared_ptr<Handler> WithAttrs(std::vector<Attr> attrs) const = 0;
  virtual std::shared_ptr<Handler> WithGroup(std::string name) const = 0;
};
using HandlerPtr = std::shared_ptr<Handler>;

// "time=… level=… msg=… k=v" lines; the threshold is read at every record.
HandlerPtr NewTextHandler(std::ostream* out, const std::atomic<int>* threshold);
// One JSON object per line with Cloud Logging's keys (severity, message,
// sourceLocation); the threshold is fixed.
HandlerPtr NewCloudHandler(std::ostream* out, int threshold);
// Forwards to `inner`, or, when it is empty, to the default handler of the
// moment of each call.
HandlerPtr NewForwardingHandler(HandlerPtr inner = nullptr);

// The process-wide default (at first plain "date time LEVEL msg" lines on
// standard error at INFO).
void SetDefault(HandlerPtr h);
HandlerPtr Default();

// The message of a record, with the caller's source position.
struct Msg {
  std::string_view text;
  SourceLocation loc;
  template <class S>
    requires std::convertible_to<const S&, std::string_view>
  Msg(const S& s, SourceLocation l = SourceLocation::current())  // NOLINT: implicit on purpose
      : text(s), loc(l) {}
};

namespace detail {
inline void collect(std::vector<Attr>&) {}
template <class T, class... Rest>
void collect(std::vector<Attr>& out, T&& first, Rest&&... rest);
template <class K, class V, class... Rest>
void collectPair(std::vector<Attr>& out, K&& k, V&& v, Rest&&... rest) {
  out.push_back(Attr{std::string(std::string_view(k)), ValueOf(std::forward<V>(v))});
  collect(out, std::forward<Rest>(rest)...);
}
template <class T, class... Rest>
void collect(std::vector<Attr>& out, T&& first, Rest&&... rest) {
  using D = std::decay_t<T>;
  if constexpr (std::is_same_v<D, Attr>) {
    out.push_back(std::forward<T>(first));
    collect(out, std::forward<Rest>(rest)...);
  } else if constexpr (std::is_convertible_v<const D&, std::string_view>) {
    if constexpr (sizeof...(Rest) == 0) {
      out.push_back(Attr{"!BADKEY", ValueOf(std::string_view(first))});
    } else {
      collectPair(out, std::forward<T>(first), std::forward<Rest>(rest)...);
    }
  } else {
    out.push_back(Attr{"!BADKEY", ValueOf(std::forward<T>(first))});
    collect(out, std::forward<Rest>(rest)...);
  }
}
std::string vformat(std::string_view format, fmt::format_args args);
[[noreturn]] void exitNow();
}  // namespace detail

class Logger {
 public:
  Logger(Context ctx, HandlerPtr handler) : ctx_(std::move(ctx)), handler_(std::move(handler)) {}

  template <class... A>
  void Debug(Msg m, A&&... a) const { log(ctx_, loglevel::kDebug, m, std::forward<A>(a)...); }
  template <class... A>
  void Info(Msg m, A&&... a) const { log(ctx_, loglevel::kInfo, m, std::forward<A>(a)...); }
  template <class... A>
  void Warn(Msg m, A&&... a) const { log(ctx_, loglevel::kWarn, m, std::forward<A>(a)...); }
  template <class... A>
  void Error(Msg m, A&&... a) const { log(ctx_, loglevel::kError, m, std::forward<A>(a)...); }

  template <class... A>
  void DebugContext(const Context& c, Msg m, A&&... a) const { log(c, loglevel::kDebug, m, std::forward<A>(a)...); }
  template <class... A>
  void InfoContext(const Context& c, Msg m, A&&... a) const { log(c, loglevel::kInfo, m, std::forward<A>(a)...); }
  template <class... A>
  void WarnContext(const Context& c, Msg m, A&&... a) const { log(c, loglevel::kWarn, m, std::forward<A>(a)...); }
  template <class... A>
  void ErrorContext(const Context& c, Msg m, A&&... a) const { log(c, loglevel::kError, m, std::forward<A>(a)...); }

  // Formatted messages ({} placeholders); no attributes.
  template <class... A>
  void Debugf(Msg f, A&&... a) const { logf(ctx_, loglevel::kDebug, f, fmt::make_format_args(a...)); }
  template <class... A>
  void Infof(Msg f, A&&... a) const { logf(ctx_, loglevel::kInfo, f, fmt::make_format_args(a...)); }
  template <class... A>
  void Warnf(Msg f, A&&... a) const { logf(ctx_, loglevel::kWarn, f, fmt::make_format_args(a...)); }
  template <class... A>
  void Errorf(Msg f, A&&... a) const { logf(ctx_, loglevel::kError, f, fmt::make_format_args(a...)); }

  // An error record, then exit status 1 at once (also when disabled).
  template <class... A>
  [[noreturn]] void Fatal(Msg m, A&&... a) const {
    log(ctx_, loglevel::kError, m, std::forward<A>(a)...);
    detail::exitNow();
  }
  template <class... A>
  [[noreturn]] void Fatalf(Msg f, A&&... a) const {
    logf(ctx_, loglevel::kError, f, fmt::make_format_args(a...));
    detail::exitNow();
  }

  // A record with ready-made attributes.
  void LogAttrs(const Context& c, int level, Msg m, std::vector<Attr> attrs) const {
    if (!handler_->Enabled(c, level)) return;
    handler_->Handle(c, Record{std::chrono::system_clock::now(), level, std::string(m.text), m.loc, std::move(attrs)});
  }
  bool Enabled(const Context& c, int level) const { return handler_->Enabled(c, level); }
  template <class... A>
  Logger With(A&&... a) const {
    std::vector<Attr> attrs;
    detail::collect(attrs, std::forward<A>(a)...);
    return Logger(ctx_, handler_->WithAttrs(std::move(attrs)));
  }
  Logger WithGroup(std::string name) const { return Logger(ctx_, handler_->WithGroup(std::move(name))); }
  const HandlerPtr& GetHandler() const { return handler_; }
  const Context& GetContext() const { return ctx_; }

 private:
  template <class... A>
  void log(const Context& c, int level, const Msg& m, A&&... a) const {
    if (!handler_->Enabled(c, level)) return;
    Record r{std::chrono::system_clock::now(), level, std::string(m.text), m.loc, {}};
    detail::collect(r.attrs, std::forward<A>(a)...);
    handler_->Handle(c, r);
  }
  void logf(const Context& c, int level, const Msg& f, fmt::format_args args) const {
    if (!handler_->Enabled(c, level)) return;
    handler_->Handle(c, Record{std::chrono::system_clock::now(), level, detail::vformat(f.text, args), f.loc, {}});
  }

  Context ctx_;
  HandlerPtr handler_;
};

// A logger over `h` (wrapped in a forwarding handler).
Logger New(HandlerPtr h);
Logger NewWithContext(Context ctx, HandlerPtr h);
// A logger over the handler the default has now.
Logger DefaultLogger();
// A context carrying the logger's handler.
Context WithLogger(const Context& ctx, const Logger& logger);
// The context's logger, or one forwarding to the process-wide default.
Logger FromContext(const Context& ctx);

template <class... A>
void Debug(Msg m, A&&... a) { DefaultLogger().Debug(m, std::forward<A>(a)...); }
template <class... A>
void Warn(Msg m, A&&... a) { DefaultLogger().Warn(m, std::forward<A>(a)...); }
template <class... A>
[[noreturn]] void Fatalf(Msg f, A&&... a) { DefaultLogger().Fatalf(f, std::forward<A>(a)...); }
template <class... A>
void DebugContext(const Context& c, Msg m, A&&... a) { FromContext(c).Debug(m, std::forward<A>(a)...); }
template <class... A>
void InfoContext(const Context& c, Msg m, A&&... a) { FromContext(c).Info(m, std::forward<A>(a)...); }
template <class... A>
void WarnContext(const Context& c, Msg m, A&&... a) { FromContext(c).Warn(m, std::forward<A>(a)...); }
template <class... A>
void DebugContextf(const Context& c, Msg f, A&&... a) { FromContext(c).Debugf(f, std::forward<A>(a)...); }
template <class... A>
void InfoContextf(const Context& c, Msg f, A&&... a) { FromContext(c).Infof(f, std::forward<A>(a)...); }
template <class... A>
void WarnContextf(const Context& c, Msg f, A&&... a) { FromContext(c).Warnf(f, std::forward<A>(a)...); }
template <class... A>
void ErrorContextf(const Context& c, Msg f, A&&... a) { FromContext(c).Errorf(f, std::forward<A>(a)...); }

// Makes a Cloud Logging JSON logger on standard error the default, at the
// level of LOG_LEVEL (info when unset). LOG_LEVEL is a name many tools
// share, and CI systems set it for whatever runs: a value that is none of
// our levels ("warning", "trace", the empty text) is another tool's, not
// ours to refuse. The logger keeps info, and StartupLevelNote says so.
void InstallStartupLogger();
// The one warning about a LOG_LEVEL InstallStartupLogger could not read,
// naming it; empty when it was unset or read.
const std::string& StartupLevelNote();

// The root's logger: a text handler on `err` at the process threshold, made
// the default and put into the context.
Context InstallCommandLogger(const Context& ctx, printable::Writer err);

}  // namespace zolva::logging
