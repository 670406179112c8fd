// The client of the sandbox plane's Sessions service: one operation per
// method over one connection. Unlike the platform's clients it goes around
// the connection's call wrapper: no call is retried or logged (requests of
// this service carry credentials), each runs under the Context's deadline and
// cancellation, fails fast when the plane is unreachable, and a failure
// carries the plane's status unchanged for the callers to wrap.
//
// Also here: the rule every git author identity sent to the plane obeys.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <google/protobuf/descriptor.h>
#include <grpcpp/client_context.h>
#include <grpcpp/support/sync_stream.h>

#include "base/context.h"
#include "base/result.h"
#include "platform/connection/connection.h"
#include "sandbox/runtime/session/v1/session.grpc.pb.h"

namespace zolva::platform::sandbox {

namespace sv1 = ::zolvane::sandbox::runtime::session::v1;

// The responses of a server-streaming call (RunCI, GenerateEnvironment),
// whose single request has been sent and whose sending side is closed.
template <class Resp>
class ServerStream {
 public:
  ServerStream(std::unique_ptr<grpc::ClientContext> call, CancelFunc unbind,
               std::unique_ptr<grpc::ClientReader<Resp>> reader, Context ctx)
      : call_(std::move(call)), unbind_(std::move(unbind)), reader_(std::move(reader)), ctx_(std::move(ctx)) {}
  ~ServerStream();
  ServerStream(const ServerStream&) = delete;
  ServerStream& operator=(const ServerStream&) = delete;

  // The next response; none once the plane ended the stream with OK; the
  // plane's status (or the Context's reason) as the error otherwise.
  Result<std::optional<Resp>> Recv();

 private:
  std::unique_ptr<grpc::ClientContext> call_;
  CancelFunc unbind_;
  std::unique_ptr<grpc::ClientReader<Resp>> reader_;
  Context ctx_;
  bool finished_ = false;
};

// The bidirectional attach stream. One task may Send (and CloseSend) while
// another receives; the Context it was opened under cancels it, and so does
// Cancel, from any task. Destroying it cancels a stream that has not ended;
// no task may still be sending or receiving then.
class AttachStream {
 public:
  AttachStream(std::unique_ptr<grpc::ClientContext> call, CancelFunc unbind,
               std::unique_ptr<grpc::ClientReaderWriter<sv1::AttachRequest, sv1::AttachResponse>> stream, Context ctx)
      : call_(std::move(call)), unbind_(std::move(unbind)), stream_(std::move(stream)), ctx_(std::move(ctx)) {}
  ~AttachStream();
  AttachStream(const AttachStream&) = delete;
  AttachStream& operator=(const AttachStream&) = delete;

  // Writes one request. A stream that has ended refuses it with an error
  // saying so; the status that ended it comes from Recv.
  Status Send(const sv1::AttachRequest& request);
  // Closes the sending side; the plane may still answer.
  Status CloseSend();
  // The next response; none at the plane's OK end; its status otherwise.
  Result<std::optional<sv1::AttachResponse>> Recv();
  // Ends the stream from this side.
  void Cancel();

 private:
  std::unique_ptr<grpc::ClientContext> call_;
  CancelFunc unbind_;
  std::unique_ptr<grpc::ClientReaderWriter<sv1::AttachRequest, sv1::AttachResponse>> stream_;
  Context ctx_;
  bool finished_ = false;
};

class SessionsClient {
 public:
  explicit SessionsClient(connection::ConnectionPtr conn);

  Result<::zolvane::sandbox::runtime::limits::v1::OrganizationLimitStatus> GetOrganizationLimitStatus(
      const Context& ctx, const ::zolvane::sandbox::runtime::limits::v1::GetOrganizationLimitStatusRequest& request);
  Result<sv1::Session> CreateSession(const Context& ctx, const sv1::CreateSessionRequest& request);
  Result<sv1::Session> GetSession(const Context& ctx, const sv1::GetSessionRequest& request);
  Result<sv1::ListSessionsResponse> ListSessions(const Context& ctx, const sv1::ListSessionsRequest& request);
  Result<sv1::Session> UpdateSession(const Context& ctx, const sv1::UpdateSessionRequest& request);
  Result<google::protobuf::Empty> DeleteSession(const Context& ctx, const sv1::DeleteSessionRequest& request);
  Result<sv1::Session> HeartbeatSession(const Context& ctx, const sv1::HeartbeatSessionRequest& request);
  Result<sv1::Session> SetEndpointConsent(const Context& ctx, const sv1::SetEndpointConsentRequest& request);
  Result<sv1::ListConsentChangesResponse> ListConsentChanges(const Context& ctx,
                                                             const sv1::ListConsentChangesRequest& request);
  Result<sv1::ValidateEnvironmentResponse> ValidateEnvironment(const Context& ctx,
                                                               const sv1::ValidateEnvironmentRequest& request);
  Result<sv1::InstancePolicy> GetInstancePolicy(const Context& ctx, const sv1::GetInstancePolicyRequest& request);
  Result<sv1::InstancePolicy> UpdateInstancePolicy(const Context& ctx,
                                                   const sv1::UpdateInstancePolicyRequest& request);
  Result<sv1::GitHubUserAuth> CompleteGitHubUserAuth(const Context& ctx,
                                                     const sv1::CompleteGitHubUserAuthRequest& request);
  Result<sv1::GitHubUserAuth> GetGitHubUserAuth(const Context& ctx, const sv1::GetGitHubUserAuthRequest& request);
  Result<google::protobuf::Empty> DeleteGitHubUserAuth(const Context& ctx,
                                                       const sv1::DeleteGitHubUserAuthRequest& request);
  Result<sv1::ClaudeUserAuth> CompleteClaudeUserAuth(const Context& ctx,
                                                     const sv1::CompleteClaudeUserAuthRequest& request);
  Result<sv1::ClaudeUserAuth> GetClaudeUserAuth(const Context& ctx, const sv1::GetClaudeUserAuthRequest& request);
  Result<google::protobuf::Empty> DeleteClaudeUserAuth(const Context& ctx,
                                                       const sv1::DeleteClaudeUserAuthRequest& request);
  Result<sv1::GoogleUserAuth> CompleteGoogleUserAuth(const Context& ctx,
                                                     const sv1::CompleteGoogleUserAuthRequest& request);
  Result<sv1::GoogleUserAuth> GetGoogleUserAuth(const Context& ctx, const sv1::GetGoogleUserAuthRequest& request);
  Result<google::protobuf::Empty> DeleteGoogleUserAuth(const Context& ctx,
                                                       const sv1::DeleteGoogleUserAuthRequest& request);

  // Opens the attach stream under `ctx`; cancelling it ends the stream.
  Result<std::unique_ptr<AttachStream>> AttachSession(const Context& ctx);
  // Send the one request, close the sending side and hand back the answers.
  Result<std::unique_ptr<ServerStream<sv1::RunCIResponse>>> RunCI(const Context& ctx,
                                                                  const sv1::RunCIRequest& request);
  Result<std::unique_ptr<ServerStream<sv1::GenerateEnvironmentResponse>>> GenerateEnvironment(
      const Context& ctx, const sv1::GenerateEnvironmentRequest& request);

 private:
  connection::ConnectionPtr conn_;
  std::unique_ptr<sv1::Sessions::Stub> stub_;
};

// The declared name of an enumeration value of these messages, or its
// decimal digits for a number the enumeration does not name (a newer plane's).
template <class E>
std::string EnumName(E value) {
  const google::protobuf::EnumValueDescriptor* named =
      google::protobuf::GetEnumDescriptor<E>()->FindValueByNumber(static_cast<int>(value));
  return named ? named->name() : std::to_string(static_cast<int>(value));
}

// Nothing when the identity (none counts) may be sent to the plane; else
// the first failing check of the first failing field, "name: …" or
// "email: …".
Status ValidateGitIdentity(const sv1::GitIdentity* identity);

// The rule for one value: at most 256 bytes, valid UTF-8, no C0 or C1
// control character, no angle bracket.
Status ValidateGitIdentityValue(std::string_view value);

}  // namespace zolva::platform::sandbox
