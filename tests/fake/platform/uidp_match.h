// What the typed fakes share: the UIDP ancestry tests the platform's list
// filters apply, the record of one call, and scripted failures.
#pragma once

#include <algorithm>
#include <deque>
#include <map>
#include <string>
#include <string_view>

#include <grpcpp/grpcpp.h>

#include <google/protobuf/message.h>
#include <google/protobuf/util/json_util.h>

#include "tests/fake/platform/scripted_server.h"
#include "zolvane/platform/common/v1/uidp.platform.pb.h"

namespace zolva::fake {

inline bool IsDescendant(std::string_view uid, std::string_view of) {
  return uid.size() > of.size() + 1 && uid.substr(0, of.size()) == of && uid[of.size()] == '/';
}

inline bool IsChild(std::string_view uid, std::string_view of) {
  return IsDescendant(uid, of) && uid.substr(of.size() + 1).find('/') == std::string_view::npos;
}

// Whether `uid` passes the list filter as the platform applies it
// (ancestors_of leaves out the group itself).
inline bool MatchesUIDPFilter(const ::zolvane::platform::common::UIDPFilter& f, const std::string& uid) {
  if (f.in_root() && uid.find('/') != std::string::npos) return false;
  if (!f.children_of().empty() && !IsChild(uid, f.children_of())) return false;
  if (!f.descendants_of().empty() && !IsDescendant(uid, f.descendants_of())) return false;
  if (!f.ancestors_of().empty() && !IsDescendant(f.ancestors_of(), uid)) return false;
  if (f.ids_size() > 0 && std::find(f.ids().begin(), f.ids().end(), uid) == f.ids().end()) return false;
  return true;
}

inline std::string MessageJSON(const google::protobuf::Message& m) {
  std::string out;
  (void)google::protobuf::util::MessageToJsonString(m, &out);
  return out;
}

// The call as it arrived: method, request (JSON and bytes) and metadata.
inline RecordedCall RecordCall(grpc::ServerContext* ctx, std::string method, const google::protobuf::Message& req) {
  RecordedCall call;
  call.method = std::move(method);
  call.request_json = MessageJSON(req);
  call.request_bytes = req.SerializeAsString();
  for (const auto& [k, v] : ctx->client_metadata())
    call.metadata.emplace(std::string(k.data(), k.size()), std::string(v.data(), v.size()));
  return call;
}

// Failures scripted per method: the next `times` calls fail with `status`
// once `after` calls have succeeded. Not locked: the fake's lock covers it.
class FailureScript {
 public:
  void Add(const std::string& method, grpc::Status status, int times, int after) {
    queued_[method].push_back(Failure{std::move(status), times, after});
  }
  grpc::Status Next(const std::string& method) {
    auto it = queued_.find(method);
    if (it == queued_.end() || it->second.empty()) return grpc::Status::OK;
    Failure& next = it->second.front();
    if (next.after > 0) {
      --next.after;
      return grpc::Status::OK;
    }
    grpc::Status status = next.status;
    if (next.times > 0 && --next.times == 0) it->second.pop_front();
    return status;
  }

 private:
  struct Failure {
    grpc::Status status;
    int times;
    int after;
  };
  std::map<std::string, std::deque<Failure>> queued_;
};

}  // namespace zolva::fake
