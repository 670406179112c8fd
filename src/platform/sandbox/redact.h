// How attach requests appear in text and logs: the one-line protobuf text
// of a deep copy in which every field bearing our secret mark is hidden (a
// string reads "REDACTED", any other kind is cleared). The mark is read from
// the descriptors, so a new secret field needs no code. The message itself
// is never changed.
//
// AttachRequest and its credential-bearing parts, and the holders of the
// oneof members that carry them, render so under every fmt directive and as
// log attributes; no other rendering of them is offered here, so a Grant or
// a ShareChunk cannot be formatted or logged at all. The generated
// DebugString family still shows secrets (protobuf 3.21 has no
// debug_redact): no code calls it on the session messages, which a test
// checks along with every logger and error path.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <type_traits>

#include <fmt/format.h>

#include "frame/logger.h"
#include "sandbox/runtime/session/v1/session.pb.h"

namespace google::protobuf {
class FieldDescriptor;
class Message;
}  // namespace google::protobuf

namespace zolva::platform::sandbox {

namespace sv1 = ::zolvane::sandbox::runtime::session::v1;

// The field carries a secret.
bool DebugRedact(const google::protobuf::FieldDescriptor& field);

// Hides the marked fields of `message` and of every message nested in it
// (oneof members, lists and message map values), in place.
void Redact(google::protobuf::Message& message);

// The redacted text of a copy of `message`; "<nil>" for none.
std::string RedactedText(const google::protobuf::Message* message);

// A oneof member that holds one message, standing on its own: it renders as
// "name:{", the member's redacted text, "}".
template <class M, const char* Name>
struct OneofMember {
  static constexpr std::string_view kField = Name;
  const M* message = nullptr;
};

inline constexpr char kGoogleCredentialField[] = "google_credential";
inline constexpr char kModelCredentialField[] = "model_credential";
inline constexpr char kAccessField[] = "access";
inline constexpr char kRefreshField[] = "refresh";
inline constexpr char kAnthropicField[] = "anthropic";
inline constexpr char kVertexField[] = "vertex";

// The members of AttachRequest's input, GoogleCredential's kind and
// ModelCredential's kind that carry credentials.
using InputGoogleCredential = OneofMember<sv1::AttachRequest::GoogleCredential, kGoogleCredentialField>;
using InputModelCredential = OneofMember<sv1::AttachRequest::ModelCredential, kModelCredentialField>;
using KindAccess = OneofMember<sv1::AttachRequest::GoogleCredential::Access, kAccessField>;
using KindRefresh = OneofMember<sv1::AttachRequest::GoogleCredential::Refresh, kRefreshField>;
using KindAnthropic = OneofMember<sv1::AttachRequest::ModelCredential::Anthropic, kAnthropicField>;
using KindVertex = OneofMember<sv1::AttachRequest::GoogleCredential, kVertexField>;

template <class M, const char* Name>
std::string RedactedText(const OneofMember<M, Name>& member) {
  return std::string(member.kField) + ":{" + RedactedText(member.message) + "}";
}

// The twelve types that render only redacted.
template <class T>
inline constexpr bool kRendersRedacted = false;
template <>
inline constexpr bool kRendersRedacted<sv1::AttachRequest> = true;
template <>
inline constexpr bool kRendersRedacted<sv1::AttachRequest::GoogleCredential> = true;
template <>
inline constexpr bool kRendersRedacted<sv1::AttachRequest::GoogleCredential::Access> = true;
template <>
inline constexpr bool kRendersRedacted<sv1::AttachRequest::GoogleCredential::Refresh> = true;
template <>
inline constexpr bool kRendersRedacted<sv1::AttachRequest::ModelCredential> = true;
template <>
inline constexpr bool kRendersRedacted<sv1::AttachRequest::ModelCredential::Anthropic> = true;
template <class M, const char* Name>
inline constexpr bool kRendersRedacted<OneofMember<M, Name>> = true;

// The rendering of one of the twelve.
template <class T>
  requires kRendersRedacted<T>
std::string Rendered(const T& value) {
  if constexpr (std::is_base_of_v<google::protobuf::Message, T>) {
    return RedactedText(static_cast<const google::protobuf::Message*>(&value));
  } else {
    return RedactedText(value);
  }
}

}  // namespace zolva::platform::sandbox

// Every directive and flag gives the same text: the redacted rendering.
template <class T>
struct fmt::formatter<T, char, std::enable_if_t<zolva::platform::sandbox::kRendersRedacted<T>>> {
  constexpr auto parse(fmt::format_parse_context& ctx) {
    auto it = ctx.begin();
    while (it != ctx.end() && *it != '}') ++it;
    return it;
  }
  auto format(const T& value, fmt::format_context& ctx) const {
    std::string text = zolva::platform::sandbox::Rendered(value);
    return std::copy(text.begin(), text.end(), ctx.out());
  }
};

// The logger's attribute hook, found by argument-dependent lookup (the
// oneof holders reach it through their message type): a value of the twelve
// types, or a pointer to one ("<nil>" when null), is logged as its redacted
// rendering.
namespace zolvane::sandbox::runtime::session::v1 {

template <class T>
  requires zolva::platform::sandbox::kRendersRedacted<T>
zolva::logging::AttrValue ValueOf(const T& value) {
  return zolva::logging::ValueOf(zolva::platform::sandbox::Rendered(value));
}

template <class T>
  requires zolva::platform::sandbox::kRendersRedacted<T>
zolva::logging::AttrValue ValueOf(const T* value) {
  return zolva::logging::ValueOf(value ? zolva::platform::sandbox::Rendered(*value) : std::string("<nil>"));
}

}  // namespace zolvane::sandbox::runtime::session::v1
