// The program's own error kinds. Every command reports failure by returning
// an error; the entry point prints it once (PrintError) and turns it into the
// exit status. A ZolvaError carries a numeric code; five special kinds build
// on it (remote-call failure, unauthenticated, invalid argument, canceled
// selection, exit request) and answer with their embedded record's code,
// matching rule and JSON form. The special kinds end an error chain.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/printable.h"
#include "base/rpc_status.h"

namespace zolva::zolverr {

// Codes come in families of hundreds; see the matching rule of ZolvaError.
using ErrorCode = std::uint32_t;

inline constexpr ErrorCode kCodeInternal = 2;           // an internal step failed
inline constexpr ErrorCode kCodeConfig = 3;             // configuration
inline constexpr ErrorCode kCodeNotFound = 4;
inline constexpr ErrorCode kCodeVersion = 5;            // version lookup, self-update
inline constexpr ErrorCode kCodeInvalidArgument = 6;
inline constexpr ErrorCode kCodeExit = 7;               // exit request
inline constexpr ErrorCode kCodeToken = 101;            // token load, exchange, save, removal
inline constexpr ErrorCode kCodeIssuerClients = 103;
inline constexpr ErrorCode kCodeRegistration = 104;     // no identity or scope at login
inline constexpr ErrorCode kCodeGroupWithoutName = 201;
inline constexpr ErrorCode kCodeLocationSelection = 202;
inline constexpr ErrorCode kCodeInviteDeletion = 203;
inline constexpr ErrorCode kCodeSelectionCanceled = 600;
inline constexpr ErrorCode kCodeNothingLeft = 601;
inline constexpr ErrorCode kCodeRoleSelection = 602;
inline constexpr ErrorCode kCodeNothingToSelect = 603;
inline constexpr ErrorCode kCodeRemoteCall = 1000;
inline constexpr ErrorCode kCodeUnauthenticated = 1001;

class ZolvaError;

// What every kind of this package shares: a ZolvaError record that gives the
// code, the matching rule and the JSON form.
class CodedError : public ErrorNode {
 public:
  virtual const ZolvaError& Record() const = 0;
  ErrorCode Code() const;
  // Matches a target whose chain holds a plain ZolvaError with code W when
  // this code C equals W, W is 0, or W is a multiple of 100 and W/100 = C/100.
  bool Matches(const Error& target) const override;
  // {"message":…,"code":…,"error":…}, empty members left out, web-safe.
  std::string MarshalJSON() const;
};

// The plain record: "[%d] %s: %v" with a cause, "[%d] %s" without.
class ZolvaError final : public CodedError {
 public:
  ZolvaError(Error cause, ErrorCode code, std::string message)
      : message_(std::move(message)), code_(code), cause_(std::move(cause)) {}
  std::string Message() const override;
  std::vector<Error> Causes() const override;
  const ZolvaError& Record() const override { return *this; }

  const std::string& message() const { return message_; }
  ErrorCode code() const { return code_; }
  const Error& cause() const { return cause_; }

 private:
  std::string message_;
  ErrorCode code_;
  Error cause_;
};

// A failed remote call: "[<status code name>] <server message>", code 1000.
class ProtoError final : public CodedError, public RpcStatusCarrier {
 public:
  ProtoError(ZolvaError record, std::optional<RpcStatus> status)
      : record_(std::move(record)), status_(std::move(status)) {}
  std::string Message() const override;
  const ZolvaError& Record() const override { return record_; }
  const RpcStatus* CarriedStatus() const override { return status_ ? &*status_ : nullptr; }

 private:
  ZolvaError record_;
  std::optional<RpcStatus> status_;
};

// "please login, `zolva auth login`", code 1001; may carry the remote status
// that said so.
class UnauthenticatedError final : public CodedError, public RpcStatusCarrier {
 public:
  UnauthenticatedError(ZolvaError record, std::optional<RpcStatus> status)
      : record_(std::move(record)), status_(std::move(status)) {}
  std::string Message() const override;
  const ZolvaError& Record() const override { return record_; }
  const RpcStatus* CarriedStatus() const override { return status_ ? &*status_ : nullptr; }

 private:
  ZolvaError record_;
  std::optional<RpcStatus> status_;
};

// "<message>\n\n<usage line>\n", code 6.
class InvalidArgumentError final : public CodedError {
 public:
  InvalidArgumentError(ZolvaError record, std::string usage)
      : record_(std::move(record)), usage_(std::move(usage)) {}
  std::string Message() const override;
  const ZolvaError& Record() const override { return record_; }
  const std::string& usage() const { return usage_; }

 private:
  ZolvaError record_;
  std::string usage_;
};

// "<selection> selection canceled.", code 600.
class SelectionCanceledError final : public CodedError {
 public:
  SelectionCanceledError(ZolvaError record, std::string selection)
      : record_(std::move(record)), selection_(std::move(selection)) {}
  std::string Message() const override;
  const ZolvaError& Record() const override { return record_; }
  const std::string& selection() const { return selection_; }

 private:
  ZolvaError record_;
  std::string selection_;
};

// A request to end the program with an exit status, code 7; never printed.
class ExitError final : public CodedError {
 public:
  ExitError(ZolvaError record, int exitCode) : record_(std::move(record)), exitCode_(exitCode) {}
  std::string Message() const override { return record_.Message(); }
  const ZolvaError& Record() const override { return record_; }
  int exitCode() const { return exitCode_; }

 private:
  ZolvaError record_;
  int exitCode_;
};

// A ZolvaError with the cause (may be absent), code and message.
Error New(Error cause, ErrorCode code, std::string message);

// Classifies the error of a failed remote call: its carried status (or
// Unknown with its text) as a remote-call failure, or as an unauthenticated
// error when the status code is Unauthenticated. The failure's message is
// the status's, after the words the chain puts before it (what was being
// done, as a listing's "listing "roles": ").
Error Proto(const Error& err);

// An unauthenticated error without remote status and with an empty message.
Error Unauthenticated();

// An invalid argument. `usageLine` is the command's usage line, which the
// command layer computes: the command's full path without its own name,
// then its usage pattern (its word and argument synopsis), e.g.
// "zolva iam roles delete ROLE_ID".
Error InvalidArgument(std::string message, std::string usageLine);

Error SelectionCanceled(std::string selection);

Error Exit(int exitCode);

// The exit code of the exit request the chain holds (a negative code reads
// as 1, one above 255 as 255), or none.
std::optional<int> IsExit(const Error& err);

// A remote NotFound, a ZolvaError with code 4, or a NotFound status anywhere.
bool IsNotFound(const Error& err);

// "Invalid argument", "Aborted", "Unauthenticated" or "Error", chosen by the
// kind of `err` itself (not its chain); styled unless `noColor`.
style::Trusted Prefix(const Error& err, bool noColor);

// Writes `err` once, followed by a line break: as JSON when `outputFormat` is
// "json", else as "<prefix>: <text>" (or through the plan-refusal printer).
// Write errors are ignored.
void PrintError(printable::Writer out, const Error& err, std::string_view outputFormat);

// ---- Seams that later parts of the frame fill. Set them while the program
// starts, before commands run; each setter returns the hook it replaced.

// How a prefix is styled when colour is on.
struct PrefixStyle {
  bool bold = false;
  std::string foreground;  // "#rrggbb"; empty for none
};
// Renders `text` in `style` through the shared style renderer. Default: the
// text unchanged (no colour).
using PrefixStyler = std::function<style::Trusted(const style::Trusted& text, const PrefixStyle& style)>;
PrefixStyler SetPrefixStyler(PrefixStyler styler);

// Whether printed errors must be without colour. Default: colour is off
// unless standard output is a terminal, NO_COLOR is absent and TERM is not
// "dumb".
using ColorOffTest = std::function<bool()>;
ColorOffTest SetColorOffTest(ColorOffTest test);

// Offered every error printed as text first; returns true when it printed
// the error itself (a plan refusal with its hints). Default: prints nothing,
// returns false.
using PlanRefusalPrinter = std::function<bool(printable::Writer out, const Error& err)>;
PlanRefusalPrinter SetPlanRefusalPrinter(PlanRefusalPrinter printer);

// Cleans a server-supplied status message before it reaches the terminal.
// Default: identity.
using StatusSanitizer = std::function<std::string(std::string_view message)>;
StatusSanitizer SetStatusSanitizer(StatusSanitizer sanitizer);

}  // namespace zolva::zolverr
