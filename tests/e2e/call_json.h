// The end-to-end tests' view of what the fakes recorded: a call's request as
// JSON, and messages built from their JSON form.
#pragma once

#include <string>

#include <google/protobuf/util/json_util.h>
#include <gtest/gtest.h>

#include "base/json.h"
#include "tests/fake/platform/scripted_server.h"

namespace zolva::testing {

inline nlohmann::json requestOf(const fake::RecordedCall& call) { return nlohmann::json::parse(call.request_json); }

template <class M>
M fromJSON(const std::string& json) {
  M m;
  EXPECT_TRUE(google::protobuf::util::JsonStringToMessage(json, &m).ok()) << json;
  return m;
}

}  // namespace zolva::testing
