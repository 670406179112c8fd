// What the fake platform's servers share about the generated pool: a
// method by its call path, a fresh message of a type, a buffer's bytes.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <grpcpp/support/byte_buffer.h>

namespace zolva::fake::pool {

// "/pkg.Service/Method" -> the method "pkg.Service.Method", or null.
inline const google::protobuf::MethodDescriptor* FindMethod(std::string_view full) {
  if (full.size() < 2 || full[0] != '/') return nullptr;
  std::string name(full.substr(1));
  size_t slash = name.find('/');
  if (slash == std::string::npos) return nullptr;
  name[slash] = '.';
  return google::protobuf::DescriptorPool::generated_pool()->FindMethodByName(name);
}

inline std::unique_ptr<google::protobuf::Message> NewMessage(const google::protobuf::Descriptor* type) {
  const google::protobuf::Message* proto = google::protobuf::MessageFactory::generated_factory()->GetPrototype(type);
  return std::unique_ptr<google::protobuf::Message>(proto ? proto->New() : nullptr);
}

inline std::string Flatten(const grpc::ByteBuffer& buf) {
  std::vector<grpc::Slice> slices;
  if (!buf.Dump(&slices).ok()) return {};
  std::string out;
  for (const auto& s : slices) out.append(reinterpret_cast<const char*>(s.begin()), s.size());
  return out;
}

}  // namespace zolva::fake::pool
