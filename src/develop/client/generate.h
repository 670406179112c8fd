// What an environment generation gives back: the document, the plane's
// progress reports, and the account of a generation that did not converge.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/error.h"

// Declared only: the kinds are named in the .cc files.
namespace zolvane::sandbox::runtime::session::v1 {
enum GenerateEnvironmentResponse_Progress_Kind : int;
}  // namespace zolvane::sandbox::runtime::session::v1

namespace zolva::develop {

namespace sv1 = ::zolvane::sandbox::runtime::session::v1;

struct GeneratedEnvironment {
  std::string Document;
  int32_t LockedPackageCount = 0;
  std::string Job;
};

struct GenerateProgress {
  sv1::GenerateEnvironmentResponse_Progress_Kind Kind{};
  std::string Message;
};

using GenerateProgressFunc = std::function<void(const GenerateProgress&)>;

// The plane tried and gave up: "environment generation did not converge
// (%s): %s", then the attempts on a line of their own.
class ErrGenerationBlocked : public ErrorNode {
 public:
  ErrGenerationBlocked(std::string phase, std::string reason, std::vector<std::string> ledger)
      : Phase(std::move(phase)), Reason(std::move(reason)), Ledger(std::move(ledger)) {}
  std::string Message() const override;
  std::string Phase, Reason;
  std::vector<std::string> Ledger;
};

// A call status the user can act on, worded for them; the call's error
// stays inside, so its status code can still be read.
class generationRPCError : public ErrorNode {
 public:
  generationRPCError(std::string message, Error err) : message_(std::move(message)), err_(std::move(err)) {}
  std::string Message() const override { return message_; }
  std::vector<Error> Causes() const override { return {err_}; }

 private:
  std::string message_;
  Error err_;
};

Error generationError(const Error& err);

}  // namespace zolva::develop
