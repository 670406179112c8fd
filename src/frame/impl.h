// The per-command context: what every command reads and prints through.
// This holds its output side (format, accepted formats, streams and the
// print operations); the platform side joins it with the connection.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json_fwd.hpp>

#include "base/context.h"
#include "base/result.h"
#include "base/sanitize.h"
#include "frame/json_value.h"
#include "base/printable.h"

namespace google::protobuf {
class Message;
}

namespace zolva::platform::facade {
class Clients;
}
namespace zolva::platform::bundles {
class OIDCClients;
}
namespace zolva::auth {
class PerRPCCredentials;
}

namespace zolva {

class Impl;
// Changes an Impl while it is built; applied in order.
using ImplOption = std::function<void(Impl&)>;

class Impl {
 public:
  Impl(std::istream& in, printable::Writer out, printable::Writer err);

  // The platform side (cmdkit/impl_platform.cc): the clients, the
  // endpoints from configuration, the session id and the token supply.
  std::shared_ptr<platform::facade::Clients> Clients;          // empty until loaded
  std::shared_ptr<platform::bundles::OIDCClients> OIDCClients;  // empty until loaded
  std::string API, Console, Issuer, Audience;
  bool allowInteractive = false;
  std::string sessionID;
  std::string tokenKind = "oidc-token";
  std::shared_ptr<const auth::PerRPCCredentials> apiCredential;

  // Builds the facade, then the issuer clients.
  Status LoadZolvaneClients(const Context& ctx);
  void LoadZolvaneClientsOrDie(const Context& ctx);
  Status loadZolvaneAPIClient(const Context& ctx);
  void loadZolvaneAPIClientOrDie(const Context& ctx);
  // The raw access token of tokenKind for Audience, refreshed when 30 s or
  // less of its life are left.
  Result<std::string> GetToken(const Context& ctx);
  // Refills this record in place (keeping its session id) and loads the clients.
  void InitClientsOrDie(const Context& ctx, std::istream& in, printable::Writer out, printable::Writer err,
                        const std::vector<ImplOption>& options = {});

  std::string OutputFormat;
  std::istream* In;
  // Standard output and error as every renderer writes to them: values
  // cleaned as the print helpers clean them (printable::Writer). The
  // streams behind them are reached only for a data format the user asked
  // for and for the terminal toolkit.
  printable::Writer Out;
  printable::Writer Err;

  // The formats this command accepts (always including the default "").
  void setFormats(const std::vector<std::string>& names);
  std::string ValidOutputFormats() const;
  bool AcceptsFormat(std::string_view name) const { return validFormats_.count(std::string(name)) > 0; }
  // A format the command does not accept: a warning on Err, then the
  // command's default (OutputFormat cleared).
  void normalizeOutputFormat();

  // Every line below reaches the terminal cleaned by construction: the
  // format is a literal, and each value is what printable::Arg makes of it
  // (text cleaned to one line, style::KeepLines text cleaned with its line
  // feeds, the program's own style::Trusted text as it stands, numbers).
  // Print and Info take only a literal or style::Trusted text.

  // Results, to Out.
  Status PrintJSON(const nlohmann::json& value) const;
  Status PrintJSON(const nlohmann::ordered_json& value) const;
  Status PrintJSON(const JSONValue& value) const;  // as the ordered_json it stands for
  Status PrintProtoJSON(const google::protobuf::Message& message) const;
  // A JSON document encoded elsewhere, and a line break. Like every JSON
  // printed, with the code points a terminal acts on escaped
  // (style::TerminalSafeJSON).
  void PrintJSONText(std::string_view encoded) const;
  template <class... A>
  void Printf(printable::FormatString<A...> f, A&&... a) const {
    Out.Printf(f, std::forward<A>(a)...).flush();
  }
  void Print(style::Literal text) const { (Out << text).flush(); }
  void Print(const style::Trusted& text) const { (Out << text).flush(); }
  // The values on one line, separated by spaces, each cleaned.
  void Println(const std::vector<std::string>& parts) const;
  void Println(std::string_view text) const { Println(std::vector<std::string>{std::string(text)}); }
  void Println(const style::Trusted& text) const { (Out << text << "\n").flush(); }

  // Human messages, to Err.
  template <class... A>
  void Infof(printable::FormatString<A...> f, A&&... a) const {
    Err.Printf(f, std::forward<A>(a)...).flush();
  }
  void Info(style::Literal text) const { (Err << text).flush(); }
  void Info(const style::Trusted& text) const { (Err << text).flush(); }
  // Styled as a warning / failure; trailing line breaks stay outside the style.
  // Said in every format (printable::Stated): a warning is about the result.
  template <class... A>
  void Warnf(printable::FormatString<A...> f, A&&... a) const {
    styled(true, printable::Format(f, std::forward<A>(a)...));
  }
  // What the command states on Err whatever the output format
  // (printable::Stated); Infof's and Info's messages are a person's reading,
  // which a run for a program to read drops.
  template <class... A>
  void StateInfof(printable::FormatString<A...> f, A&&... a) const {
    printable::Stated(Err).Printf(f, std::forward<A>(a)...).flush();
  }
  void StateInfo(style::Literal text) const { (printable::Stated(Err) << text).flush(); }
  template <class... A>
  void Errorf(printable::FormatString<A...> f, A&&... a) const {
    styled(false, printable::Format(f, std::forward<A>(a)...));
  }

  // The usable width of the terminal behind standard output (its width less
  // 10), or 80 when there is none.
  int TermWidth() const;

 private:
  void styled(bool warn, const style::Trusted& text) const;

  std::set<std::string> validFormats_{""};
};


Impl NewImpl(const Context& ctx, std::istream& in, printable::Writer out, printable::Writer err,
             const std::vector<ImplOption>& options = {});
// NewImpl, then LoadZolvaneClients; an error aborts the command.
Impl NewImplWithClientsOrDie(const Context& ctx, std::istream& in, printable::Writer out, printable::Writer err,
                             const std::vector<ImplOption>& options = {});
ImplOption WithTokenKind(std::string kind);
ImplOption WithAudience(std::string audience);

// The context with the compact command path the session id ends with.
Context WithCommandPath(const Context& ctx, std::string_view commandPath);
// "zolva iam organizations list" -> "zq|iam|organizat|list".
std::string compactCommandPath(std::string_view commandPath);
// A fresh UUID, then ":" and the context's compact command path when it has one.
std::string newSessionID(const Context& ctx);
// Serialises token refreshes and re-logins within the process.
std::mutex& tokenRefreshLock();

// The implicit sign-in the token supply falls back to when automatic sign-in
// is allowed. The program installs it at start-up (the sign-in engine builds
// on the frame, so the frame cannot call it directly). It is called with
// `refreshLock` (tokenRefreshLock) held; it may let go of the lock while it
// waits for a person and takes it again before it returns. Without one an
// expired token asks the user to log in.
using ImplicitSignIn = std::function<Status(const Context&, const Impl&, std::unique_lock<std::mutex>& refreshLock)>;
void SetImplicitSignIn(ImplicitSignIn signIn);
// The one installed, or none.
ImplicitSignIn CurrentImplicitSignIn();

}  // namespace zolva
