#include "tests/fake/platform/hostile.h"

#include <string>
#include <string_view>
#include <vector>

#include <google/protobuf/any.pb.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <grpcpp/support/byte_buffer.h>
#include <grpcpp/support/interceptor.h>

#include "google/rpc/status.pb.h"
#include "tests/fake/platform/pool_messages.h"

namespace zolva::fake {

namespace pb = ::google::protobuf;

namespace {

void changeMessage(pb::Message& message, std::string (*change)(std::string));

// The message inside an Any, changed, packed again; an Any of an unknown
// type is left as it is.
void changeAny(pb::Any& any, std::string (*change)(std::string)) {
  const std::string& url = any.type_url();
  const pb::Descriptor* type = pb::DescriptorPool::generated_pool()->FindMessageTypeByName(url.substr(url.rfind('/') + 1));
  if (!type) return;
  std::unique_ptr<pb::Message> inner = pool::NewMessage(type);
  if (!inner || !any.UnpackTo(inner.get())) return;
  changeMessage(*inner, change);
  any.PackFrom(*inner);
}

std::string poisoned(std::string text) { return text + std::string(kHostileText); }

// Every segment of a path-shaped text (a UIDP's organization and each
// folder in it) ends in the controls, so that an ancestor a listing names
// only through a descendant's id is as hostile as the rest.
std::string poisonedSegments(std::string text) {
  std::string out;
  for (char c : text) {
    if (c == '/') out += kHostileText;
    out += c;
  }
  return out + std::string(kHostileText);
}

std::string unpoisoned(std::string text) {
  for (size_t at; (at = text.find(kHostileText)) != std::string::npos;) text.erase(at, kHostileText.size());
  return text;
}

// Whether `f` says what kind of error a detail is (google.rpc.ErrorInfo's
// reason, as "PLAN_LIMIT_EXCEEDED"): it is read as a key is.
bool namesTheKind(const pb::FieldDescriptor* f) {
  return f->containing_type()->full_name() == "google.rpc.ErrorInfo" && f->name() == "reason";
}

// Changes every string below `f` of `m` with `change`; map keys are left
// as they are (a key is how the map is read), and so are an Any's type URL
// and an error's kind.
void changeField(pb::Message& m, const pb::FieldDescriptor* f, std::string (*change)(std::string)) {
  const pb::Reflection* r = m.GetReflection();
  if (namesTheKind(f)) return;
  if (f->type() == pb::FieldDescriptor::TYPE_STRING) {
    if (f->is_repeated()) {
      for (int i = 0; i < r->FieldSize(m, f); ++i) r->SetRepeatedString(&m, f, i, change(r->GetRepeatedString(m, f, i)));
    } else {
      r->SetString(&m, f, change(r->GetString(m, f)));
    }
    return;
  }
  if (f->cpp_type() != pb::FieldDescriptor::CPPTYPE_MESSAGE) return;
  auto each = [&](pb::Message& inner) {
    if (auto* any = dynamic_cast<pb::Any*>(&inner)) return changeAny(*any, change);
    std::vector<const pb::FieldDescriptor*> fields;
    inner.GetReflection()->ListFields(inner, &fields);
    for (const pb::FieldDescriptor* g : fields) changeField(inner, g, change);
  };
  if (f->is_map()) {
    const pb::FieldDescriptor* value = f->message_type()->map_value();
    for (int i = 0; i < r->FieldSize(m, f); ++i) changeField(*r->MutableRepeatedMessage(&m, f, i), value, change);
  } else if (f->is_repeated()) {
    for (int i = 0; i < r->FieldSize(m, f); ++i) each(*r->MutableRepeatedMessage(&m, f, i));
  } else {
    each(*r->MutableMessage(&m, f));
  }
}

void changeMessage(pb::Message& message, std::string (*change)(std::string)) {
  if (auto* any = dynamic_cast<pb::Any*>(&message)) return changeAny(*any, change);
  std::vector<const pb::FieldDescriptor*> fields;
  message.GetReflection()->ListFields(message, &fields);
  for (const pb::FieldDescriptor* f : fields) changeField(message, f, change);
}

class hostileInterceptor : public grpc::experimental::Interceptor {
 public:
  hostileInterceptor(const pb::MethodDescriptor* method, bool typed, const std::atomic<int>* on)
      : method_(method), typed_(typed), on_(on) {}

  void Intercept(grpc::experimental::InterceptorBatchMethods* methods) override {
    using grpc::experimental::InterceptionHookPoints;
    if (const int hostility = on_->load(); hostility != kHostileOff) {
      // A typed fake's request arrives decoded as its own message type (a
      // generated message, whose Message base is the object itself); the
      // generic service's is a buffer, and scripted replies read nothing of it.
      if (typed_ && methods->QueryInterceptionHookPoint(InterceptionHookPoints::POST_RECV_MESSAGE)) {
        if (void* request = methods->GetRecvMessage()) Unpoison(*static_cast<pb::Message*>(request));
      }
      if (method_ && methods->QueryInterceptionHookPoint(InterceptionHookPoints::PRE_SEND_MESSAGE))
        poisonAnswer(methods, hostility == kHostileIds);
      if (methods->QueryInterceptionHookPoint(InterceptionHookPoints::PRE_SEND_STATUS)) poisonStatus(methods);
    }
    methods->Proceed();
  }

 private:
  void poisonAnswer(grpc::experimental::InterceptorBatchMethods* methods, bool segments) {
    grpc::ByteBuffer* buf = methods->GetSerializedSendMessage();
    std::unique_ptr<pb::Message> answer = pool::NewMessage(method_->output_type());
    if (!buf || !answer || !answer->ParseFromString(pool::Flatten(*buf))) return;
    Poison(*answer, segments);
    std::string bytes = answer->SerializeAsString();
    grpc::Slice slice(bytes);
    *buf = grpc::ByteBuffer(&slice, 1);
  }

  static void poisonStatus(grpc::experimental::InterceptorBatchMethods* methods) {
    grpc::Status st = methods->GetSendStatus();
    if (st.ok()) return;
    std::string details = st.error_details();
    ::google::rpc::Status parsed;
    if (!details.empty() && parsed.ParseFromString(details)) {
      Poison(parsed);
      details = parsed.SerializeAsString();
    }
    methods->ModifySendStatus(grpc::Status(st.error_code(), st.error_message() + std::string(kHostileText), details));
  }

  const pb::MethodDescriptor* method_;
  bool typed_;  // served by a typed fake (the generic service's calls are bidirectional streams)
  const std::atomic<int>* on_;
};

class hostileFactory : public grpc::experimental::ServerInterceptorFactoryInterface {
 public:
  explicit hostileFactory(const std::atomic<int>* on) : on_(on) {}
  grpc::experimental::Interceptor* CreateServerInterceptor(grpc::experimental::ServerRpcInfo* info) override {
    using Type = grpc::experimental::ServerRpcInfo::Type;
    const bool typed = info->type() == Type::UNARY || info->type() == Type::SERVER_STREAMING;
    return new hostileInterceptor(pool::FindMethod(info->method() ? info->method() : ""), typed, on_);
  }

 private:
  const std::atomic<int>* on_;
};

}  // namespace

void Poison(pb::Message& message, bool segments) { changeMessage(message, segments ? poisonedSegments : poisoned); }

void Unpoison(pb::Message& message) { changeMessage(message, unpoisoned); }

bool HoldsTerminalControls(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7f) return true;
    // C1 controls are U+0080..U+009F: 0xC2 0x80..0x9F.
    if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9f &&
        static_cast<unsigned char>(text[i + 1]) >= 0x80)
      return true;
    // U+200E/F, U+202A..E, U+2066..9: 0xE2 0x80 0x8E/8F/AA..AE, 0xE2 0x81 0xA6..A9.
    if (c == 0xe2 && i + 2 < text.size()) {
      unsigned char b1 = static_cast<unsigned char>(text[i + 1]), b2 = static_cast<unsigned char>(text[i + 2]);
      if (b1 == 0x80 && (b2 == 0x8e || b2 == 0x8f || (b2 >= 0xaa && b2 <= 0xae))) return true;
      if (b1 == 0x81 && b2 >= 0xa6 && b2 <= 0xa9) return true;
    }
  }
  return false;
}

bool HoldsTerminalControlsBesideColours(std::string_view text) {
  std::string rest;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
      size_t end = i + 2;
      while (end < text.size() && ((text[end] >= '0' && text[end] <= '9') || text[end] == ';')) ++end;
      if (end < text.size() && text[end] == 'm') {
        i = end;
        continue;
      }
    }
    rest += text[i];
  }
  return HoldsTerminalControls(rest);
}

bool HoldsHostileStyles(std::string_view text) {
  for (std::string_view style : kHostileStyles)
    if (text.find(style) != std::string_view::npos) return true;
  return false;
}

std::unique_ptr<grpc::experimental::ServerInterceptorFactoryInterface> NewHostileInterceptorFactory(
    const std::atomic<int>* on) {
  return std::make_unique<hostileFactory>(on);
}

}  // namespace zolva::fake
