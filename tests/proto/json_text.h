// The protobuf JSON text of a message, for the definition tests.
#pragma once

#include <string>

#include <google/protobuf/message.h>
#include <google/protobuf/util/json_util.h>
#include <gtest/gtest.h>

namespace zolva::prototest {

// A message that does not convert fails the calling test.
inline std::string toJSON(const ::google::protobuf::Message& m) {
  std::string out;
  EXPECT_TRUE(::google::protobuf::util::MessageToJsonString(m, &out).ok());
  return out;
}

}  // namespace zolva::prototest
