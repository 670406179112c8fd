// What the IAM fakes answer alike: the platform's default page size and its
// refusal of an unknown object.
#pragma once

#include <string>
#include <string_view>

#include <fmt/format.h>
#include <grpcpp/support/status.h>

namespace zolva::fake::iam {

inline constexpr int kDefaultPageSize = 50;

// NOT_FOUND for the `what` named `uid` ("role <uid> not found").
inline grpc::Status NotFound(std::string_view what, const std::string& uid) {
  return {grpc::StatusCode::NOT_FOUND, fmt::format("{} {} not found", what, uid)};
}

}  // namespace zolva::fake::iam
