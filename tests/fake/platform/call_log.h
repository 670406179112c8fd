// What a typed fake keeps of its calls: the bearer it demands, every call
// with its metadata, and the failures a test scripts.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <grpcpp/grpcpp.h>

#include "tests/fake/platform/scripted_server.h"
#include "tests/fake/platform/uidp_match.h"

namespace zolva::fake {

class CallLog {
 public:
  // Every call must carry "authorization: <bearer>"; empty accepts any call.
  void SetBearer(std::string bearer) {
    std::lock_guard<std::mutex> held(mu_);
    bearer_ = std::move(bearer);
  }
  // The next call of `method` (full name) fails with `status`.
  void FailNext(const std::string& method, grpc::Status status) {
    std::lock_guard<std::mutex> held(mu_);
    failures_.Add(method, std::move(status), 1, 0);
  }
  // Every call so far; only those of `method` (full name) when given.
  std::vector<RecordedCall> Calls(std::string_view method = {}) const {
    std::lock_guard<std::mutex> held(mu_);
    std::vector<RecordedCall> out;
    for (const RecordedCall& c : calls_)
      if (method.empty() || c.method == method) out.push_back(c);
    return out;
  }
  // Records the call, then refuses a wrong bearer or fails as scripted.
  grpc::Status Begin(grpc::ServerContext* ctx, const std::string& method, const google::protobuf::Message& req) {
    RecordedCall call = RecordCall(ctx, method, req);
    std::string bearer = call.Metadata("authorization");
    std::lock_guard<std::mutex> held(mu_);
    calls_.push_back(std::move(call));
    if (!bearer_.empty() && bearer != bearer_) return {grpc::StatusCode::UNAUTHENTICATED, "missing or invalid bearer"};
    return failures_.Next(method);
  }

 private:
  mutable std::mutex mu_;
  std::string bearer_;
  FailureScript failures_;
  std::vector<RecordedCall> calls_;
};

}  // namespace zolva::fake
