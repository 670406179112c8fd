/*
 * Makes the Sessions service's calls over one connection, as unary calls, server streams and the
 * two-way attach stream, and checks git identity values locally. A call first goes through
 * prepareCall, which readies a new ClientContext and returns a function that releases its tie to
 * the caller's Context. Unary calls release it as soon as they return. A stream object owns the
 * context, the release function and the reader together, and ends the call once, either in the
 * Recv that finds no more messages or in its destructor.
 */
#include "platform/sandbox/sessions.h"

#include <grpcpp/channel.h>

#include <fmt/format.h>

#include "base/gorune.h"
#include "platform/call.h"
#include "platform/connection/call_watch.h"

namespace zolva::platform::sandbox {

namespace limits = ::zolvane::sandbox::runtime::limits::v1;

namespace {

// A fresh client context with the connection's metadata and credential,
// bound to `ctx`, prepared as the connection prepares a stream (never
// retried) under a context that logs nothing. The plane's clients fail
// fast: an attach that cannot reach the plane learns so at once and decides
// itself whether to reconnect.
Result<CancelFunc> prepareCall(const Context& ctx, const connection::Connection& conn, grpc::ClientContext* call,
                               std::string_view method) {
  // A failure here returns before any call has started, so there is nothing to cancel or finish.
  ZOLVA_ASSIGN_OR_RETURN(connection::PreparedStream prepared,
                         connection::PrepareStream(connection::WithDisableGRPCLogging(ctx), conn, method, call,
                                                   connection::StreamWait::kFailFast));
  return std::move(prepared.release);
}

// Builds the path form gRPC uses, a slash, the service's full name, a slash and the method, as in
// "/<service>/GetSession".
std::string fullName(std::string_view method) {
  return "/" + std::string(sv1::Sessions::service_full_name()) + "/" + std::string(method);
}

// A failed call's status: the Context's reason when it ended the call.
Error statusError(const Context& ctx, grpc::ClientContext* call, const grpc::Status& status) {
  return connection::CallEndError(ctx, call, status);
}

template <class Resp, class Req, class Stub>
Result<Resp> unary(const Context& ctx, const connection::Connection& conn, std::string_view name, Stub& stub,
                   grpc::Status (Stub::*method)(grpc::ClientContext*, const Req&, Resp*), const Req& request) {
  grpc::ClientContext call;
  ZOLVA_ASSIGN_OR_RETURN(CancelFunc unbind, prepareCall(ctx, conn, &call, fullName(name)));
  Resp response;
  grpc::Status status = (stub.*method)(&call, request, &response);
  // Released only after the blocking call has returned, so that ctx governs all of it, and before
  // the status test, so that success and failure both release.
  unbind();
  if (!status.ok()) return statusError(ctx, &call, status);
  return response;
}

// An error returned from here comes from preparing the call. A failure of the call itself shows up
// later, in the stream's Recv.
template <class Resp, class Req, class Stub>
Result<std::unique_ptr<ServerStream<Resp>>> serverStream(
    const Context& ctx, const connection::Connection& conn, std::string_view name, Stub& stub,
    std::unique_ptr<grpc::ClientReader<Resp>> (Stub::*method)(grpc::ClientContext*, const Req&),
    const Req& request) {
  // On the heap because the reader uses the context for as long as the stream lives, well past
  // this function's return.
  auto call = std::make_unique<grpc::ClientContext>();
  ZOLVA_ASSIGN_OR_RETURN(CancelFunc unbind, prepareCall(ctx, conn, call.get(), fullName(name)));
  // The generated reader sends the request and closes the sending side
  // before it returns.
  std::unique_ptr<grpc::ClientReader<Resp>> reader = (stub.*method)(call.get(), request);
  return std::make_unique<ServerStream<Resp>>(std::move(call), std::move(unbind), std::move(reader), ctx);
}

}  // namespace

template <class Resp>
ServerStream<Resp>::~ServerStream() {
  // An abandoned stream is cancelled first, since Finish would otherwise wait for the server to
  // end the call. The status is dropped because a destructor has no one to give it to.
  if (!finished_) {
    call_->TryCancel();
    (void)reader_->Finish();
  }
  unbind_();
}

// Gives a message, an empty optional at a clean end, or an error. The error is returned once: a
// further Recv gives the empty optional, just as after a clean end.
template <class Resp>
Result<std::optional<Resp>> ServerStream<Resp>::Recv() {
  if (finished_) return std::optional<Resp>();
  Resp response;
  if (reader_->Read(&response)) return std::optional<Resp>(std::move(response));
  // Read returns false for a clean end and a failure alike, and only Finish tells them apart.
  // Setting the flag keeps the destructor from finishing the call a second time.
  finished_ = true;
  grpc::Status status = reader_->Finish();
  unbind_();
  if (!status.ok()) return statusError(ctx_, call_.get(), status);
  return std::optional<Resp>();
}

// The member templates are defined in this .cc, so a new response type needs its own line here or
// its users will not link.
template class ServerStream<sv1::RunCIResponse>;
template class ServerStream<sv1::GenerateEnvironmentResponse>;

AttachStream::~AttachStream() {
  if (!finished_) {
    call_->TryCancel();
    (void)stream_->Finish();
  }
  unbind_();
}

// Success means that gRPC took the message, not that the server has read it. A failed write
// carries no reason; the call's status comes from Recv.
Status AttachStream::Send(const sv1::AttachRequest& request) {
  if (!stream_->Write(request)) return NewError("the attach stream has ended");
  return OkStatus();
}

// Closes only the sending side: Recv can still deliver answers, but no Send may follow.
Status AttachStream::CloseSend() {
  if (!stream_->WritesDone()) return NewError("the attach stream has ended");
  return OkStatus();
}

Result<std::optional<sv1::AttachResponse>> AttachStream::Recv() {
  using Out = std::optional<sv1::AttachResponse>;
  if (finished_) return Out();
  sv1::AttachResponse response;
  if (stream_->Read(&response)) return Out(std::move(response));
  finished_ = true;
  grpc::Status status = stream_->Finish();
  unbind_();
  if (!status.ok()) return statusError(ctx_, call_.get(), status);
  return Out();
}

// Only requests the cancellation and leaves finished_ alone, so a Recv is still what collects the
// final status.
void AttachStream::Cancel() { call_->TryCancel(); }

// stub_ reads conn_, so conn_ has to be declared before it in the class.
SessionsClient::SessionsClient(connection::ConnectionPtr conn)
    : conn_(std::move(conn)), stub_(sv1::Sessions::NewStub(conn_->channel())) {}

#define ZOLVA_SESSIONS_UNARY(Method, Req, Resp)                                              \
  Result<Resp> SessionsClient::Method(const Context& ctx, const Req& request) {              \
    return unary<Resp>(ctx, *conn_, #Method, *stub_, &sv1::Sessions::Stub::Method, request); \
  }

ZOLVA_SESSIONS_UNARY(GetOrganizationLimitStatus, limits::GetOrganizationLimitStatusRequest,
                     limits::OrganizationLimitStatus)
ZOLVA_SESSIONS_UNARY(CreateSession, sv1::CreateSessionRequest, sv1::Session)
ZOLVA_SESSIONS_UNARY(GetSession, sv1::GetSessionRequest, sv1::Session)
ZOLVA_SESSIONS_UNARY(ListSessions, sv1::ListSessionsRequest, sv1::ListSessionsResponse)
ZOLVA_SESSIONS_UNARY(UpdateSession, sv1::UpdateSessionRequest, sv1::Session)
ZOLVA_SESSIONS_UNARY(DeleteSession, sv1::DeleteSessionRequest, google::protobuf::Empty)
ZOLVA_SESSIONS_UNARY(HeartbeatSession, sv1::HeartbeatSessionRequest, sv1::Session)
ZOLVA_SESSIONS_UNARY(SetEndpointConsent, sv1::SetEndpointConsentRequest, sv1::Session)
ZOLVA_SESSIONS_UNARY(ListConsentChanges, sv1::ListConsentChangesRequest, sv1::ListConsentChangesResponse)
ZOLVA_SESSIONS_UNARY(ValidateEnvironment, sv1::ValidateEnvironmentRequest, sv1::ValidateEnvironmentResponse)
ZOLVA_SESSIONS_UNARY(GetInstancePolicy, sv1::GetInstancePolicyRequest, sv1::InstancePolicy)
ZOLVA_SESSIONS_UNARY(UpdateInstancePolicy, sv1::UpdateInstancePolicyRequest, sv1::InstancePolicy)
ZOLVA_SESSIONS_UNARY(CompleteGitHubUserAuth, sv1::CompleteGitHubUserAuthRequest, sv1::GitHubUserAuth)
ZOLVA_SESSIONS_UNARY(GetGitHubUserAuth, sv1::GetGitHubUserAuthRequest, sv1::GitHubUserAuth)
ZOLVA_SESSIONS_UNARY(DeleteGitHubUserAuth, sv1::DeleteGitHubUserAuthRequest, google::protobuf::Empty)
ZOLVA_SESSIONS_UNARY(CompleteClaudeUserAuth, sv1::CompleteClaudeUserAuthRequest, sv1::ClaudeUserAuth)
ZOLVA_SESSIONS_UNARY(GetClaudeUserAuth, sv1::GetClaudeUserAuthRequest, sv1::ClaudeUserAuth)
ZOLVA_SESSIONS_UNARY(DeleteClaudeUserAuth, sv1::DeleteClaudeUserAuthRequest, google::protobuf::Empty)
ZOLVA_SESSIONS_UNARY(CompleteGoogleUserAuth, sv1::CompleteGoogleUserAuthRequest, sv1::GoogleUserAuth)
ZOLVA_SESSIONS_UNARY(GetGoogleUserAuth, sv1::GetGoogleUserAuthRequest, sv1::GoogleUserAuth)
ZOLVA_SESSIONS_UNARY(DeleteGoogleUserAuth, sv1::DeleteGoogleUserAuthRequest, google::protobuf::Empty)

#undef ZOLVA_SESSIONS_UNARY

Result<std::unique_ptr<AttachStream>> SessionsClient::AttachSession(const Context& ctx) {
  auto call = std::make_unique<grpc::ClientContext>();
  // Metadata and credential must be in the context before the stub call below, which starts the
  // stream. No request is sent yet; the first message is the caller's to Send.
  ZOLVA_ASSIGN_OR_RETURN(CancelFunc unbind, prepareCall(ctx, *conn_, call.get(), fullName("AttachSession")));
  auto stream = stub_->AttachSession(call.get());
  return std::make_unique<AttachStream>(std::move(call), std::move(unbind), std::move(stream), ctx);
}

Result<std::unique_ptr<ServerStream<sv1::RunCIResponse>>> SessionsClient::RunCI(const Context& ctx,
                                                                                const sv1::RunCIRequest& request) {
  return serverStream<sv1::RunCIResponse>(ctx, *conn_, "RunCI", *stub_, &sv1::Sessions::Stub::RunCI, request);
}

Result<std::unique_ptr<ServerStream<sv1::GenerateEnvironmentResponse>>> SessionsClient::GenerateEnvironment(
    const Context& ctx, const sv1::GenerateEnvironmentRequest& request) {
  return serverStream<sv1::GenerateEnvironmentResponse>(ctx, *conn_, "GenerateEnvironment", *stub_,
                                                        &sv1::Sessions::Stub::GenerateEnvironment, request);
}

namespace {

// Counted in bytes, not characters: 128 two-byte letters such as "é" fill it exactly, and one more
// byte is refused.
constexpr size_t kGitIdentityLimit = 256;

// U+0000–U+001F, U+007F and U+0080–U+009F; nothing above U+00FF counts.
bool isControl(uint32_t rune) { return rune < 0x20 || (rune >= 0x7F && rune <= 0x9F); }

}  // namespace

Status ValidateGitIdentityValue(std::string_view value) {
  if (value.size() > kGitIdentityLimit) {
    return Errorf("{} bytes is over the limit of {}", value.size(), kGitIdentityLimit);
  }
  // Comes before the loop so that decoding meets only well-formed text. An empty value passes
  // every check.
  if (!gorune::ValidString(value)) return NewError("not valid UTF-8");
  for (std::string_view rest = value; !rest.empty();) {
    // Tests whole code points, since continuation bytes may fall in the control range: "À" is C3
    // 80 and passes as U+00C0, while C2 85 is U+0085 and is refused.
    gorune::Decoded d = gorune::DecodeRune(rest);
    if (isControl(d.rune)) return NewError("contains a control character");
    rest.remove_prefix(d.width);
  }
  // Git writes an identity as "name <email>", so an angle bracket inside either part would blur
  // where the address begins or ends.
  if (value.find_first_of("<>") != std::string_view::npos) return NewError("contains '<' or '>'");
  return OkStatus();
}

// A missing identity is accepted. The name is checked first and only the first failure is
// reported, for example "name: not valid UTF-8".
Status ValidateGitIdentity(const sv1::GitIdentity* identity) {
  if (!identity) return OkStatus();
  if (Status s = ValidateGitIdentityValue(identity->name()); !s.ok()) return Errorf("name: {}", s.error().Message());
  if (Status s = ValidateGitIdentityValue(identity->email()); !s.ok()) {
    return Errorf("email: {}", s.error().Message());
  }
  return OkStatus();
}

}  // namespace zolva::platform::sandbox
