// What the typed fakes share: the UIDP ancestry tests the platform's list
// filters apply, and a request as protobuf JSON for the call records.
#pragma once

#include <string>
#include <string_view>

#include <google/protobuf/message.h>
#include <google/protobuf/util/json_util.h>

namespace zolva::fake {

inline bool IsDescendant(std::string_view uid, std::string_view of) {
  return uid.size() > of.size() + 1 && uid.substr(0, of.size()) == of && uid[of.size()] == '/';
}

inline bool IsChild(std::string_view uid, std::string_view of) {
  return IsDescendant(uid, of) && uid.substr(of.size() + 1).find('/') == std::string_view::npos;
}

inline std::string MessageJSON(const google::protobuf::Message& m) {
  std::string out;
  (void)google::protobuf::util::MessageToJsonString(m, &out);
  return out;
}

}  // namespace zolva::fake
