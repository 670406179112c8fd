/*
 * Turns log records into lines of text or JSON and keeps the process-wide default handler. A
 * Logger asks Enabled, builds a Record and passes it to Handle, which formats the line in a local
 * string and writes it at once. WithAttrs and WithGroup leave the handler as it is and return a
 * changed copy, so loggers can share one freely. The text and cloud copies also share one mutex,
 * which keeps their lines whole on the common stream. Loggers reach a handler through a context,
 * directly, or through a forwarding handler that looks up the default.
 */
#include "frame/logger.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <mutex>

#include <utf8proc.h>

#include "base/gotext.h"
#include "base/json.h"
#include "base/printable.h"
#include "base/sanitize.h"

namespace zolva::logging {

// ---- values ----

AttrValue ValueOf(std::string_view s) {
  AttrValue v;
  v.str = std::string(s);
  return v;
}
// A null pointer becomes the empty string. Without this overload a string literal would convert to
// bool rather than to string_view.
AttrValue ValueOf(const char* s) { return ValueOf(std::string_view(s ? s : "")); }
AttrValue ValueOf(const std::string& s) { return ValueOf(std::string_view(s)); }
AttrValue ValueOf(bool b) {
  AttrValue v;
  v.kind = AttrValue::Bool;
  v.boolean = b;
  return v;
}
AttrValue ValueOf(double d) {
  AttrValue v;
  v.kind = AttrValue::Float;
  v.real = d;
  return v;
}
AttrValue ValueOf(zolva::Duration d) {
  AttrValue v;
  v.kind = AttrValue::Duration;
  v.integer = d.count();
  return v;
}
// An Error that tests false is logged as the text <nil>.
AttrValue ValueOf(const Error& e) { return ValueOf(e ? e.Message() : std::string("<nil>")); }
AttrValue ValueOf(AttrValue v) { return v; }
AttrValue LevelValue(int level) {
  AttrValue v;
  v.kind = AttrValue::Level;
  v.integer = level;
  return v;
}
Attr Group(std::string key, std::vector<Attr> attrs) {
  AttrValue v;
  v.kind = AttrValue::Group;
  v.group = std::move(attrs);
  return Attr{std::move(key), std::move(v)};
}

namespace {

// Gives the unquoted text; textAtom adds quotes later. Groups never reach this from appendText,
// which flattens them first.
std::string valueText(const AttrValue& v) {
  switch (v.kind) {
    case AttrValue::String: return v.str;
    case AttrValue::Int: return std::to_string(v.integer);
    case AttrValue::Float: return fmt::format("{}", v.real);
    case AttrValue::Bool: return v.boolean ? "true" : "false";
    case AttrValue::Duration: return FormatDuration(zolva::Duration(v.integer));
    case AttrValue::Level: return loglevel::Name(static_cast<int>(v.integer));
    case AttrValue::Group: break;
  }
  return "";
}

// Time as "2006-01-02T15:04:05.000Z07:00" (fraction digits: 3 or up to 9
// with trailing zeros dropped) in local time.
std::string formatTime(std::chrono::system_clock::time_point t, bool nano) {
  auto since = t.time_since_epoch();
  // Floor rather than truncation keeps the fraction non-negative before 1970: -0.25 s becomes
  // second -1 plus 750000000 ns.
  auto secs = std::chrono::floor<std::chrono::seconds>(since);
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs).count();
  std::time_t tt = static_cast<std::time_t>(secs.count());
  std::tm tm{};
  ::localtime_r(&tt, &tm);
  char base[32];
  std::strftime(base, sizeof base, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out = base;
  // With nano, 120000000 ns gives ".12" and zero gives no fraction at all. Without it the same
  // values give ".120" and ".000", and anything below a millisecond is cut, not rounded.
  if (nano) {
    if (ns) {
      std::string frac = fmt::format("{:09d}", ns);
      while (!frac.empty() && frac.back() == '0') frac.pop_back();
      out += "." + frac;
    }
  } else {
    out += fmt::format(".{:03d}", ns / 1000000);
  }
  long off = tm.tm_gmtoff;
  if (off == 0) return out + "Z";
  char sign = off < 0 ? '-' : '+';
  // The sign is taken off before dividing, so that hours and minutes both print as positive
  // numbers: -12600 gives "-03:30".
  if (off < 0) off = -off;
  return out + fmt::format("{}{:02d}:{:02d}", sign, off / 3600, (off % 3600) / 60);
}

// Go's slog quotes a text that is empty or holds a space, "=", a quote, a
// control or any character that is not printable.
bool needsQuoting(std::string_view s) {
  if (s.empty()) return true;
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(s.size());
  while (left > 0) {
    if (*p < 0x80) {
      unsigned char b = *p;
      if (b == ' ' || b == '=' || b == '"' || b < 0x20 || b == 0x7f) return true;
      ++p, --left;
      continue;
    }
    utf8proc_int32_t cp;
    utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
    // Malformed UTF-8 counts as not printable, so the whole text gets quoted. This return also
    // keeps the loop from stepping by zero or a negative length.
    if (n <= 0) return true;
    switch (utf8proc_category(cp)) {
      case UTF8PROC_CATEGORY_CC: case UTF8PROC_CATEGORY_CF: case UTF8PROC_CATEGORY_CN:
      case UTF8PROC_CATEGORY_CO: case UTF8PROC_CATEGORY_CS: case UTF8PROC_CATEGORY_ZS:
      case UTF8PROC_CATEGORY_ZL: case UTF8PROC_CATEGORY_ZP:
        return true;
      default: break;
    }
    p += n, left -= n;
  }
  return false;
}

std::string textAtom(std::string_view s) { return needsQuoting(s) ? gotext::Quote(s) : std::string(s); }

// Appends " key=value" and flattens groups into dotted keys: prefix "g." and a group "a" holding
// b=1 give " g.a.b=1". An empty group adds nothing, and a group without a key puts its members
// straight under the current prefix.
void appendText(std::string& out, const std::string& prefix, const Attr& a) {
  if (a.value.kind == AttrValue::Group) {
    if (a.value.group.empty()) return;
    std::string inner = a.key.empty() ? prefix : prefix + a.key + ".";
    for (const auto& g : a.value.group) appendText(out, inner, g);
    return;
  }
  out += ' ';
  // Prefix and key are quoted as one unit, so a space or "=" in either cannot split the pair.
  out += textAtom(prefix + a.key);
  out += '=';
  out += textAtom(valueText(a.value));
}

// Holds the stream and the threshold as plain pointers, so both must outlive this handler and the
// copies derived from it.
class TextHandler final : public Handler {
 public:
  TextHandler(std::ostream* out, const std::atomic<int>* threshold, std::shared_ptr<std::mutex> mu)
      : out_(out), threshold_(threshold), mu_(std::move(mu)) {}

  bool Enabled(const Context&, int level) const override { return level >= threshold_->load(); }
  void Handle(const Context&, const Record& r) override {
    std::string line = "time=" + formatTime(r.time, false) + " level=" + textAtom(loglevel::Name(r.level)) +
                       " msg=" + textAtom(r.message) + pre_;
    for (const auto& a : r.attrs) appendText(line, groups_, a);
    line += '\n';
    // The line is complete before the lock is taken, so the mutex covers only the write and the
    // flush.
    std::lock_guard<std::mutex> held(*mu_);
    out_->write(line.data(), static_cast<std::streamsize>(line.size()));
    out_->flush();
  }
  HandlerPtr WithAttrs(std::vector<Attr> attrs) const override {
    auto h = std::make_shared<TextHandler>(*this);
    // Formatted once here, with the groups open at this moment; a later WithGroup doesn't touch
    // them. WithAttrs(a=1), WithGroup("g"), WithAttrs(b=2) leaves pre_ as " a=1 g.b=2".
    for (const auto& a : attrs) appendText(h->pre_, groups_, a);
    return h;
  }
  HandlerPtr WithGroup(std::string name) const override {
    auto h = std::make_shared<TextHandler>(*this);
    if (!name.empty()) h->groups_ += name + ".";
    return h;
  }

 private:
  std::ostream* out_;
  const std::atomic<int>* threshold_;
  std::shared_ptr<std::mutex> mu_;
  std::string pre_;     // attributes added by WithAttrs, already formatted
  std::string groups_;  // "a.b." of WithGroup
};

constexpr char kSourceKey[] = "logging.googleapis.com/sourceLocation";

// Cloud Logging's severity names; levels not singled out here keep the name loglevel gives them.
std::string severity(int level) {
  if (level == 12) return "CRITICAL";
  if (level == loglevel::kWarn) return "WARNING";
  return loglevel::Name(level);
}

nlohmann::ordered_json jsonValue(const AttrValue& v);

// Cloud Logging's key rewrite, applied at every depth.
void putJSON(nlohmann::ordered_json& obj, const Attr& a) {
  if (a.key == "level") {
    obj["severity"] = a.value.kind == AttrValue::Level ? nlohmann::ordered_json(severity(int(a.value.integer)))
                                                        : jsonValue(a.value);
    return;
  }
  std::string key = a.key == "msg" ? "message" : a.key == "source" ? kSourceKey : a.key;
  if (a.value.kind == AttrValue::Group) {
    if (a.value.group.empty()) return;
    // A group without a key is merged into the object around it.
    nlohmann::ordered_json& inner = key.empty() ? obj : obj[key];
    // A new key starts as null and must become an object before members go in. An object already
    // there is kept, so two groups of the same name merge; a plain value there is replaced.
    if (!inner.is_object()) inner = nlohmann::ordered_json::object();
    for (const auto& g : a.value.group) putJSON(inner, g);
    return;
  }
  // Assigning to an existing key keeps its place in the output and replaces its value.
  obj[key] = jsonValue(a.value);
}

nlohmann::ordered_json jsonValue(const AttrValue& v) {
  switch (v.kind) {
    case AttrValue::String: return v.str;
    case AttrValue::Int: return v.integer;
    case AttrValue::Float: return v.real;
    case AttrValue::Bool: return v.boolean;
    case AttrValue::Duration: return v.integer;  // nanoseconds, as slog's JSON does
    case AttrValue::Level: return loglevel::Name(static_cast<int>(v.integer));
    case AttrValue::Group: {
      nlohmann::ordered_json obj = nlohmann::ordered_json::object();
      for (const auto& g : v.group) putJSON(obj, g);
      return obj;
    }
  }
  // Reached only by a kind outside the enum; gives JSON null.
  return nullptr;
}

// Keeps attributes as a tree instead of finished text, because groups become nested objects and
// the key rewrite runs when a record is written.
class CloudHandler final : public Handler {
 public:
  CloudHandler(std::ostream* out, int threshold, std::shared_ptr<std::mutex> mu)
      : out_(out), threshold_(threshold), mu_(std::move(mu)) {}

  bool Enabled(const Context&, int level) const override { return level >= threshold_; }
  void Handle(const Context&, const Record& r) override {
    nlohmann::ordered_json obj = nlohmann::ordered_json::object();
    // The object keeps insertion order, so time, severity, source location and message lead the
    // line.
    obj["time"] = formatTime(r.time, true);
    putJSON(obj, Attr{"level", LevelValue(r.level)});
    nlohmann::ordered_json source = nlohmann::ordered_json::object();
    source["function"] = r.source.function_name();
    source["file"] = r.source.file_name();
    source["line"] = r.source.line();
    obj[kSourceKey] = source;
    obj["message"] = r.message;
    // Works on a copy, as pre_ belongs to the handler and must stay the same for the next record.
    std::vector<Attr> all = pre_;
    std::vector<Attr>* at = &all;
    for (const auto& g : groups_) {
      at->push_back(Group(g, {}));
      // The pointer stays valid because later pushes go into the inner vector, never into the one
      // that holds this element. With groups a and b, a record's k=1 ends up as a:{b:{k:1}}.
      at = &at->back().value.group;
    }
    for (const auto& a : r.attrs) at->push_back(a);
    // A group may occur both in pre_ and in the record's own attributes; putJSON merges the two
    // under one key.
    for (const auto& a : all) putJSON(obj, a);
    // The replace handler puts U+FFFD in place of invalid UTF-8; the default one would throw out
    // of the logging call.
    std::string line =
        style::TerminalSafeJSON(obj.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)) + "\n";
    std::lock_guard<std::mutex> held(*mu_);
    out_->write(line.data(), static_cast<std::streamsize>(line.size()));
    out_->flush();
  }
  HandlerPtr WithAttrs(std::vector<Attr> attrs) const override {
    auto h = std::make_shared<CloudHandler>(*this);
    std::vector<Attr>* at = &h->pre_;
    for (const auto& g : groups_) {
      // Reuses the last entry when it is already this group, so WithAttrs(a) and then WithAttrs(b)
      // inside g store one g with both.
      if (at->empty() || at->back().key != g || at->back().value.kind != AttrValue::Group) at->push_back(Group(g, {}));
      at = &at->back().value.group;
    }
    for (auto& a : attrs) at->push_back(std::move(a));
    return h;
  }
  HandlerPtr WithGroup(std::string name) const override {
    auto h = std::make_shared<CloudHandler>(*this);
    if (!name.empty()) h->groups_.push_back(std::move(name));
    return h;
  }

 private:
  std::ostream* out_;
  int threshold_;
  std::shared_ptr<std::mutex> mu_;
  std::vector<Attr> pre_;
  std::vector<std::string> groups_;
};

// The first default: "2009/11/10 23:00:00 INFO msg k=v" on standard error.
class LineHandler final : public Handler {
 public:
  bool Enabled(const Context&, int level) const override { return level >= loglevel::kInfo; }
  void Handle(const Context&, const Record& r) override {
    std::time_t tt = std::chrono::system_clock::to_time_t(r.time);
    std::tm tm{};
    ::localtime_r(&tt, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &tm);
    // Newlines are stripped from the message so that a record stays on one line.
    std::string line =
        std::string(stamp) + " " + loglevel::Name(r.level) + " " + style::SanitizeStripNewlines(r.message) + pre_;
    for (const auto& a : r.attrs) appendText(line, groups_, a);
    line += '\n';
    // The message cleaned, every attribute quoted as textAtom quotes it.
    printable::Stderr() << style::Trusted::Cleaned(line) << std::flush;
  }
  HandlerPtr WithAttrs(std::vector<Attr> attrs) const override {
    auto h = std::make_shared<LineHandler>(*this);
    for (const auto& a : attrs) appendText(h->pre_, groups_, a);
    return h;
  }
  HandlerPtr WithGroup(std::string name) const override {
    auto h = std::make_shared<LineHandler>(*this);
    if (!name.empty()) h->groups_ += name + ".";
    return h;
  }

 private:
  std::string pre_, groups_;
};

// With an empty inner handler the default is looked up at each call, so a logger made before
// SetDefault still follows it. Such a handler must not become the default itself, since target()
// would then find it again without end.
class ForwardingHandler final : public Handler {
 public:
  explicit ForwardingHandler(HandlerPtr inner) : inner_(std::move(inner)) {}
  bool Enabled(const Context& c, int level) const override { return target()->Enabled(c, level); }
  void Handle(const Context& c, const Record& r) override { target()->Handle(c, r); }
  HandlerPtr WithAttrs(std::vector<Attr> attrs) const override {
    // Binds to the present target: a logger derived through With or WithGroup no longer follows
    // later changes of the default.
    return std::make_shared<ForwardingHandler>(target()->WithAttrs(std::move(attrs)));
  }
  HandlerPtr WithGroup(std::string name) const override {
    return std::make_shared<ForwardingHandler>(target()->WithGroup(std::move(name)));
  }

 private:
  HandlerPtr target() const { return inner_ ? inner_ : Default(); }
  HandlerPtr inner_;
};

struct DefaultSlot {
  std::mutex mu;
  HandlerPtr handler = std::make_shared<LineHandler>();
};

// Allocated once and never destroyed, so logging still works while static objects are torn down at
// exit.
DefaultSlot& slot() {
  static DefaultSlot* s = new DefaultSlot();
  return *s;
}

// Only the address matters, as a context key no other code can share.
const char kLoggerKey = 0;

}  // namespace

HandlerPtr NewTextHandler(std::ostream* out, const std::atomic<int>* threshold) {
  return std::make_shared<TextHandler>(out, threshold, std::make_shared<std::mutex>());
}

HandlerPtr NewCloudHandler(std::ostream* out, int threshold) {
  return std::make_shared<CloudHandler>(out, threshold, std::make_shared<std::mutex>());
}

HandlerPtr NewForwardingHandler(HandlerPtr inner) { return std::make_shared<ForwardingHandler>(std::move(inner)); }

// The handler must not be null, because target() calls through whatever is stored here.
void SetDefault(HandlerPtr h) {
  std::lock_guard<std::mutex> held(slot().mu);
  slot().handler = std::move(h);
}

HandlerPtr Default() {
  std::lock_guard<std::mutex> held(slot().mu);
  // Returns a shared copy, so the handler stays alive for the caller even if another thread
  // replaces the default, and no lock is held while it logs.
  return slot().handler;
}

namespace detail {
std::string vformat(std::string_view format, fmt::format_args args) {
  try {
    return fmt::vformat(format, args);
  } catch (const fmt::format_error&) {
    // A format string that doesn't fit its arguments is logged as written instead of throwing: "{}
    // {}" with one argument stays "{} {}".
    return std::string(format);
  }
}
[[noreturn]] void exitNow() {
  // _exit runs no exit handlers or static destructors and flushes nothing, so the C streams are
  // flushed first.
  std::fflush(nullptr);
  ::_exit(1);
}
}  // namespace detail

Logger New(HandlerPtr h) { return Logger(Context::Background(), NewForwardingHandler(std::move(h))); }
Logger NewWithContext(Context ctx, HandlerPtr h) { return Logger(std::move(ctx), NewForwardingHandler(std::move(h))); }
// Default() is read now and fixed as the inner handler, so this logger doesn't follow a later
// SetDefault.
Logger DefaultLogger() { return New(Default()); }

Context WithLogger(const Context& ctx, const Logger& logger) {
  // Stores only the handler; the logger's own context is dropped. The stored type must stay
  // HandlerPtr, which FromContext asks for by exact type.
  return ctx.WithValue(&kLoggerKey, std::any(logger.GetHandler()));
}

Logger FromContext(const Context& ctx) {
  if (const HandlerPtr* h = ctx.ValueAs<HandlerPtr>(&kLoggerKey)) return Logger(ctx, *h);
  return Logger(ctx, NewForwardingHandler());
}

namespace {

std::string& startupLevelNote() {
  static std::string* note = new std::string();  // read to the end; never destroyed
  return *note;
}

}  // namespace

void InstallStartupLogger() {
  const char* env = std::getenv("LOG_LEVEL");
  int threshold = loglevel::kInfo;
  // Cleared first, so a second call doesn't keep the warning of an earlier one.
  startupLevelNote().clear();
  // A variable that is set but empty still goes through Parse; only an unset one skips it.
  if (env) {
    Result<int> parsed = loglevel::Parse(env);
    if (parsed.ok()) {
      threshold = *parsed;
    } else {
      startupLevelNote() = fmt::format(
          "zolva: ignoring LOG_LEVEL={}: it is none of zolva's log levels (debug, info, warn, error); logging at info",
          gotext::Quote(env));
    }
  }
  SetDefault(NewCloudHandler(&printable::DataStream(printable::Stderr()), threshold));
}

const std::string& StartupLevelNote() { return startupLevelNote(); }

Context InstallCommandLogger(const Context& ctx, printable::Writer err) {
  // Log lines keep their own rules: every value that is not plain is quoted
  // with its controls escaped, as slog's text handler quotes it.
  HandlerPtr text = NewTextHandler(&printable::DataStream(err), &loglevel::Threshold());
  SetDefault(text);
  // The context holds the text handler itself, not a forwarding one, so loggers taken from it keep
  // writing to this stream after another SetDefault.
  return WithLogger(ctx, Logger(ctx, text));
}

}  // namespace zolva::logging
