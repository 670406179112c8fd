// The agent service as a scripted fake: each Session stream takes the next
// script (the last keeps answering), reads the start request, then sends
// the script's messages in order, reading the client's one answer after
// every tool request and question. Every stream's metadata and every message
// the client sent are recorded. A stream without the accepted bearer is
// refused UNAUTHENTICATED, as the service refuses it.
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <grpcpp/grpcpp.h>

#include "zolvane/platform/agent/v1alpha1/tarpen.grpc.pb.h"

namespace zolva::fake::agent {

namespace pb = ::zolvane::platform::agent::v1alpha1;

struct Script {
  std::vector<pb::TARPENServiceSessionResponse> replies;
  // Refuse the start for documents the group has not accepted ("id|label|url").
  std::vector<std::string> missingTerms;
  // After the replies, keep the stream open until the client leaves.
  bool holdOpen = false;
};

struct RecordedStream {
  std::multimap<std::string, std::string> metadata;
  std::vector<pb::TARPENServiceSessionRequest> received;
  std::string Metadata(const std::string& key) const;
};

// One message from its protobuf JSON form (fails the test when it does not parse).
pb::TARPENServiceSessionResponse Reply(const std::string& json);

class TarpenFake final : public pb::TARPENService::Service {
 public:
  void RequireBearer(std::string token) { bearer_ = "Bearer " + std::move(token); }
  void AddScript(Script s);
  std::vector<RecordedStream> Streams() const;

  grpc::Status Session(grpc::ServerContext* ctx,
                       grpc::ServerReaderWriter<pb::TARPENServiceSessionResponse, pb::TARPENServiceSessionRequest>*
                           stream) override;

 private:
  Script nextScript();
  void record(size_t index, const pb::TARPENServiceSessionRequest& m);

  mutable std::mutex mu_;
  std::string bearer_;
  std::vector<Script> scripts_;
  size_t next_ = 0;
  std::vector<RecordedStream> streams_;
};

}  // namespace zolva::fake::agent
