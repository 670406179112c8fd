// The per-command context: what every command reads and prints through.
// This holds its output side (format, accepted formats, streams and the
// print operations); the platform side joins it with the connection.
#pragma once

#include <iosfwd>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json_fwd.hpp>

#include "base/result.h"

namespace google::protobuf {
class Message;
}

namespace zolva {

class Impl {
 public:
  Impl(std::istream& in, std::ostream& out, std::ostream& err);

  std::string OutputFormat;
  std::istream* In;
  std::ostream* Out;
  std::ostream* Err;

  // The formats this command accepts (always including the default "").
  void setFormats(const std::vector<std::string>& names);
  std::string ValidOutputFormats() const;
  bool AcceptsFormat(std::string_view name) const { return validFormats_.count(std::string(name)) > 0; }

  // Results, to Out.
  Status PrintJSON(const nlohmann::json& value) const;
  Status PrintJSON(const nlohmann::ordered_json& value) const;
  Status PrintProtoJSON(const google::protobuf::Message& message) const;
  template <class... A>
  void Printf(fmt::format_string<A...> f, A&&... a) const { write(*Out, fmt::format(f, std::forward<A>(a)...)); }
  void Print(std::string_view text) const { write(*Out, text); }
  void Println(const std::vector<std::string>& parts) const;
  void Println(std::string_view text) const { Println(std::vector<std::string>{std::string(text)}); }

  // Human messages, to Err.
  template <class... A>
  void Infof(fmt::format_string<A...> f, A&&... a) const { write(*Err, fmt::format(f, std::forward<A>(a)...)); }
  void Info(std::string_view text) const { write(*Err, text); }
  // Styled as a warning / failure; trailing line breaks stay outside the style.
  template <class... A>
  void Warnf(std::string_view f, A&&... a) const { styled(true, f, fmt::make_format_args(a...)); }
  template <class... A>
  void Errorf(std::string_view f, A&&... a) const { styled(false, f, fmt::make_format_args(a...)); }

  // The usable width of the terminal behind standard output (its width less
  // 10), or 80 when there is none.
  int TermWidth() const;

 private:
  static void write(std::ostream& os, std::string_view text);
  void styled(bool warn, std::string_view format, fmt::format_args args) const;

  std::set<std::string> validFormats_{""};
};

}  // namespace zolva
