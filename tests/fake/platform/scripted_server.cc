/*
 * Runs an in-process gRPC server that answers unary calls from replies scripted per method, next
 * to any typed services a test adds. Calls no typed service takes reach the async generic service,
 * where a `GenericCall` per call moves through its states on a single completion-queue thread. It
 * records the request, checks the bearer, then fetches a reply through `ScriptedServer::NextReply`
 * and turns its JSON into the method's response message. Scripts, bearers and recorded calls are
 * shared between the test's threads and that loop under `mu_`. Typed services must be added before
 * `Start`, and `Shutdown` ends the loop.
 */
#include "tests/fake/platform/scripted_server.h"

#include <atomic>
#include <thread>

#include <google/protobuf/any.pb.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/message.h>
#include <google/protobuf/util/json_util.h>
#include <grpcpp/alarm.h>
#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/support/byte_buffer.h>
#include <gtest/gtest.h>

#include "google/rpc/status.pb.h"
#include "tests/fake/platform/hostile.h"
#include "tests/fake/platform/pool_messages.h"

namespace zolva::fake {

namespace pb = ::google::protobuf;

// A missing key and an empty value both give an empty string. gRPC delivers metadata keys in lower
// case, so ask for "authorization", not "Authorization".
std::string RecordedCall::Metadata(std::string_view key) const {
  auto it = metadata.find(std::string(key));
  return it == metadata.end() ? std::string() : it->second;
}

// One incoming call of the generic service, driven through its states by the
// completion queue.
class GenericCall {
 public:
  // Each state names the completion the call is waiting for: a new call, its request message, the
  // delay alarm, or the final send. One operation is outstanding at a time, so a completion needs
  // no tag other than the object itself.
  enum class State { kWaiting, kReading, kStalling, kFinishing };

  // Registers itself with the service at once, so the object must be on the heap and stay alive
  // until `Proceed` returns false.
  GenericCall(ScriptedServer* owner, grpc::AsyncGenericService* service,
              grpc::ServerCompletionQueue* cq, const std::atomic<bool>* stopping)
      : owner_(owner), service_(service), cq_(cq), stopping_(stopping), stream_(&ctx_) {
    service_->RequestCall(&ctx_, &stream_, cq_, cq_, this);
  }

  // Returns false once the call is over and may be deleted.
  bool Proceed(bool ok) {
    switch (state_) {
      case State::kWaiting:
        if (!ok) return false;  // the server is shutting down
        // Puts the next waiting call in place before this one is served; without it the server
        // would accept no further generic call. The event loop deletes it when it is over.
        new GenericCall(owner_, service_, cq_, stopping_);
        state_ = State::kReading;
        stream_.Read(&request_, this);
        return true;
      case State::kReading:
        // Set before `Answer`, which may change it to kStalling; set afterwards, it would wipe out
        // the stall and the delayed reply would never be sent.
        state_ = State::kFinishing;
        // A queue that is shutting down takes no new operation.
        if (!ok && stopping_->load()) return false;
        // The client closed its side without sending a message.
        if (!ok) {
          stream_.Finish(grpc::Status(grpc::StatusCode::INTERNAL, "fake: no request message"), this);
        } else {
          Answer();
        }
        return true;
      case State::kStalling:
        state_ = State::kFinishing;
        // The alarm may fire after shutdown has begun, when nothing more may be put on the queue;
        // the call is then dropped without a reply.
        if (!ok || stopping_->load()) return false;
        Finish(reply_);
        return true;
      case State::kFinishing:
        return false;
    }
    return false;
  }

 private:
  void Answer() {
    const std::string method = ctx_.method();
    RecordedCall call;
    call.method = method;
    call.request_bytes = pool::Flatten(request_);
    // The values are not null-terminated, hence the explicit sizes. A repeated header is kept as
    // separate entries, which lets `Authorized` refuse a call with two bearers.
    for (const auto& [k, v] : ctx_.client_metadata()) {
      call.metadata.emplace(std::string(k.data(), k.size()), std::string(v.data(), v.size()));
    }
    const pb::MethodDescriptor* desc = pool::FindMethod(method);
    if (!desc || desc->client_streaming() || desc->server_streaming()) {
      // Worked out first because `Record` takes the call by move. The record is made either way,
      // so refused calls are listed too.
      const bool authorized = owner_->Authorized(call);
      owner_->Record(std::move(call));
      // A stream is refused without the bearer as a unary call is, before
      // anything else is answered.
      if (!authorized) {
        stream_.Finish(grpc::Status(grpc::StatusCode::UNAUTHENTICATED, "fake: missing or unknown bearer"), this);
        return;
      }
      // A stream gets the refusal of every other call, when there is one.
      const ScriptedReply refusal = desc ? owner_->NextReply(method) : ScriptedReply{};
      // A reply scripted for the method itself comes ahead of the general one, and fetching it
      // advances the method's queue. OK and UNIMPLEMENTED drop through to the answer below, as a
      // JSON reply is not sent on a stream.
      if (refusal.code != grpc::StatusCode::OK && refusal.code != grpc::StatusCode::UNIMPLEMENTED) {
        stream_.Finish(grpc::Status(refusal.code, refusal.message, refusal.details_bin), this);
        return;
      }
      stream_.Finish(grpc::Status(grpc::StatusCode::UNIMPLEMENTED,
                                  "fake: no unary method " + method),
                     this);
      return;
    }
    std::unique_ptr<pb::Message> req = pool::NewMessage(desc->input_type());
    // Bytes that do not parse leave `request_json` empty, and the call is still recorded with its
    // raw bytes.
    if (req && req->ParseFromString(call.request_bytes)) {
      pb::util::JsonPrintOptions opts;
      // Field names come out in lowerCamelCase, so a test looks for "pageSize" where the proto
      // says `page_size`.
      opts.preserve_proto_field_names = false;
      (void)pb::util::MessageToJsonString(*req, &call.request_json, opts);
    }
    const bool authorized = owner_->Authorized(call);
    owner_->Record(std::move(call));
    if (!authorized) {
      stream_.Finish(grpc::Status(grpc::StatusCode::UNAUTHENTICATED, "fake: missing or unknown bearer"), this);
      return;
    }

    ScriptedReply reply = owner_->NextReply(method);
    if (reply.delay.count() > 0) {
      // The reply moves into a member because the alarm completes long after this function has
      // returned. The loop thread is free for other calls meanwhile.
      reply_ = std::move(reply);
      state_ = State::kStalling;
      alarm_.Set(cq_, std::chrono::system_clock::now() + reply_.delay, this);
      return;
    }
    Finish(reply);
  }

  // Reached only for known unary methods, as `Answer` turns the others away first, so `desc` is
  // not null here.
  void Finish(const ScriptedReply& reply) {
    const pb::MethodDescriptor* desc = pool::FindMethod(ctx_.method());
    if (reply.code != grpc::StatusCode::OK) {
      stream_.Finish(grpc::Status(reply.code, reply.message, reply.details_bin), this);
      return;
    }
    std::unique_ptr<pb::Message> resp = pool::NewMessage(desc->output_type());
    // A reply that does not fit the response type, for instance one with an unknown field name,
    // surfaces here as INTERNAL at the client, not when the test scripts it.
    if (!resp || !pb::util::JsonStringToMessage(reply.json, resp.get()).ok()) {
      stream_.Finish(grpc::Status(grpc::StatusCode::INTERNAL,
                                  "fake: scripted reply is not a " + desc->output_type()->full_name()),
                     this);
      return;
    }
    std::string bytes = resp->SerializeAsString();
    grpc::Slice slice(bytes);
    grpc::ByteBuffer out(&slice, 1);
    // Message and status go out as one operation, so a single completion follows and kFinishing
    // can end the call.
    stream_.WriteAndFinish(out, grpc::WriteOptions(), grpc::Status::OK, this);
  }

  ScriptedServer* owner_;
  grpc::AsyncGenericService* service_;
  grpc::ServerCompletionQueue* cq_;
  const std::atomic<bool>* stopping_;
  grpc::GenericServerContext ctx_;
  grpc::GenericServerAsyncReaderWriter stream_;
  grpc::ByteBuffer request_;
  ScriptedReply reply_;  // the reply a stalling call sends when its alarm fires
  grpc::Alarm alarm_;
  State state_ = State::kWaiting;
};

// Members are destroyed in reverse order, so the server goes before the queue and the generic
// service it uses. The typed services are borrowed and must outlive the server.
class ScriptedServer::Impl {
 public:
  std::vector<grpc::Service*> typed;
  grpc::AsyncGenericService generic;
  std::unique_ptr<grpc::ServerCompletionQueue> cq;
  std::unique_ptr<grpc::Server> server;
  std::thread loop;
  bool running = false;
  // Atomic because the loop thread reads it while `Shutdown` sets it from another; `running` is
  // touched only by `Start` and `Shutdown`.
  std::atomic<bool> stopping{false};
};

ScriptedServer::ScriptedServer() : impl_(std::make_unique<Impl>()) {}

ScriptedServer::~ScriptedServer() { Shutdown(); }

void ScriptedServer::AddService(grpc::Service* service) { impl_->typed.push_back(service); }

Result<std::string> ScriptedServer::Start() {
  grpc::ServerBuilder builder;
  int port = 0;
  // Port 0 lets the system pick a free one, written to `port` by `BuildAndStart`, so several fakes
  // can run side by side.
  builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
  for (grpc::Service* s : impl_->typed) builder.RegisterService(s);
  builder.RegisterAsyncGenericService(&impl_->generic);
  std::vector<std::unique_ptr<grpc::experimental::ServerInterceptorFactoryInterface>> interceptors;
  interceptors.push_back(NewHostileInterceptorFactory(&hostile_));
  builder.experimental().SetInterceptorCreators(std::move(interceptors));
  // The queue has to be added before the server is built, or generic calls would have nowhere to
  // complete.
  impl_->cq = builder.AddCompletionQueue();
  impl_->server = builder.BuildAndStart();
  if (!impl_->server || port == 0) return NewError("fake platform: cannot listen on 127.0.0.1");
  address_ = "127.0.0.1:" + std::to_string(port);
  impl_->running = true;
  new GenericCall(this, &impl_->generic, impl_->cq.get(), &impl_->stopping);
  // One thread drives every generic call, so `Proceed` must not block. `Next` returns false once
  // the queue is shut down and drained, which ends the loop.
  impl_->loop = std::thread([cq = impl_->cq.get()] {
    void* tag;
    bool ok;
    while (cq->Next(&tag, &ok)) {
      auto* call = static_cast<GenericCall*>(tag);
      if (!call->Proceed(ok)) delete call;
    }
  });
  return address_;
}

// The order matters: the flag first, so calls stop starting operations; then the server, with a
// second's grace before open calls are cancelled; then the queue, which gRPC wants shut after its
// server; last the join, which waits until the queue is drained. A second call does nothing, so
// the destructor may follow an explicit shutdown.
void ScriptedServer::Shutdown() {
  if (!impl_->running) return;
  impl_->running = false;
  impl_->stopping = true;
  impl_->server->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(1));
  impl_->cq->Shutdown();
  impl_->loop.join();
}

void ScriptedServer::ReplyJSON(const std::string& method, std::string json) {
  std::lock_guard<std::mutex> lock(mu_);
  replies_[method].push_back(ScriptedReply{.json = std::move(json)});
}

namespace {

ScriptedReply statusReply(grpc::StatusCode code, const std::string& message,
                          const std::vector<const pb::Message*>& details) {
  ScriptedReply reply{.code = code, .message = message};
  if (!details.empty()) {
    ::google::rpc::Status status;
    // Code and message are repeated inside the serialized `google.rpc.Status`, the form in which
    // gRPC clients expect rich error details. Without details, `details_bin` stays empty.
    status.set_code(static_cast<int>(code));
    status.set_message(message);
    for (const pb::Message* d : details) status.add_details()->PackFrom(*d);
    reply.details_bin = status.SerializeAsString();
  }
  return reply;
}

}  // namespace

void ScriptedServer::ReplyStatus(const std::string& method, grpc::StatusCode code, std::string message,
                                 const std::vector<const pb::Message*>& details) {
  ScriptedReply reply = statusReply(code, message, details);
  std::lock_guard<std::mutex> lock(mu_);
  replies_[method].push_back(std::move(reply));
}

void ScriptedServer::ReplyStatusToEveryOther(grpc::StatusCode code, std::string message,
                                             const std::vector<const pb::Message*>& details) {
  ScriptedReply reply = statusReply(code, message, details);
  std::lock_guard<std::mutex> lock(mu_);
  // Replaces any earlier general reply. It serves only methods with no reply of their own.
  otherwise_ = std::move(reply);
}

// Delays the reply at the head of the queue, so script the replies first. On an empty queue it
// adds an UNIMPLEMENTED reply, which stands ahead of later ones and hides the general reply for
// this method. If the delayed reply is the only one, it is repeated and so is its delay.
void ScriptedServer::Stall(const std::string& method, std::chrono::milliseconds delay) {
  std::lock_guard<std::mutex> lock(mu_);
  auto& queue = replies_[method];
  if (queue.empty()) {
    queue.push_back(ScriptedReply{.code = grpc::StatusCode::UNIMPLEMENTED,
                                  .message = "fake: no scripted reply for " + method});
  }
  queue.front().delay = delay;
}

void ScriptedServer::AcceptBearer(const std::string& token) {
  std::lock_guard<std::mutex> lock(mu_);
  bearers_.insert("Bearer " + token);
}

// With no bearer registered every call passes; the first `AcceptBearer` turns the check on for all
// generic calls.
bool ScriptedServer::Authorized(const RecordedCall& call) const {
  std::lock_guard<std::mutex> lock(mu_);
  if (bearers_.empty()) return true;
  auto [first, last] = call.metadata.equal_range("authorization");
  // Exactly one bearer, and one we know.
  return std::distance(first, last) == 1 && bearers_.count(first->second) > 0;
}

ScriptedReply ScriptedServer::NextReply(const std::string& method) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = replies_.find(method);
  if (it == replies_.end() || it->second.empty()) {
    if (otherwise_) return *otherwise_;
    return ScriptedReply{.code = grpc::StatusCode::UNIMPLEMENTED,
                         .message = "fake: no scripted reply for " + method};
  }
  ScriptedReply reply = it->second.front();
  // The last reply is never removed: with A and B scripted, calls get A, B, B and so on.
  if (it->second.size() > 1) it->second.erase(it->second.begin());
  return reply;
}

void ScriptedServer::Record(RecordedCall call) {
  std::lock_guard<std::mutex> lock(mu_);
  calls_.push_back(std::move(call));
}

std::vector<RecordedCall> ScriptedServer::Calls(std::string_view method) const {
  std::lock_guard<std::mutex> lock(mu_);
  if (method.empty()) return calls_;
  std::vector<RecordedCall> out;
  for (const auto& c : calls_) {
    if (c.method == method) out.push_back(c);
  }
  return out;
}

// A failed start is reported as a non-fatal test failure and gives null, so the test goes on and
// the caller must check the pointer.
std::unique_ptr<ScriptedServer> StartFakePlatform(const std::vector<grpc::Service*>& typed) {
  auto server = std::make_unique<ScriptedServer>();
  for (grpc::Service* s : typed) server->AddService(s);
  Result<std::string> addr = server->Start();
  if (!addr.ok()) {
    ADD_FAILURE() << addr.error().Message();
    return nullptr;
  }
  return server;
}

}  // namespace zolva::fake
