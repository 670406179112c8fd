// The Sessions API records the develop engines name in their headers,
// declared only: the headers hold them by reference, by pointer or in a
// Held, and the .cc files that read them include the generated header.
#pragma once

namespace google::protobuf {
class Timestamp;
template <typename Element>
class RepeatedPtrField;
}  // namespace google::protobuf

namespace zolvane::sandbox::runtime::session::v1 {
class Binding;
class BindingSet;
class ClaudeUserAuth;
class ClaudeVertex;
class ConsentChange;
class EndpointConsent;
class ForwardingClaim;
class GitHubUserAuth;
class GitIdentity;
class GoogleUserAuth;
class InstancePolicy;
class Session;
class SetEndpointConsentRequest;
class WorkspaceBase;
class WorkspaceBaseHint;
enum ConsentChange_Via : int;
enum EndpointConsent_Source : int;
enum ForwardRequest_Route : int;
enum ForwardingClaim_Kind : int;
enum InstancePolicy_OrgGitHub : int;
enum Provenance : int;
}  // namespace zolvane::sandbox::runtime::session::v1
