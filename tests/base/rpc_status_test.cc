#include "base/rpc_status.h"

#include <gtest/gtest.h>

namespace zolva {
namespace {

TEST(RpcStatus, CodeNames) {
  EXPECT_EQ(RpcCodeName(rpccode::kOK), "OK");
  EXPECT_EQ(RpcCodeName(rpccode::kNotFound), "NotFound");
  EXPECT_EQ(RpcCodeName(rpccode::kFailedPrecondition), "FailedPrecondition");
  EXPECT_EQ(RpcCodeName(rpccode::kUnauthenticated), "Unauthenticated");
  EXPECT_EQ(RpcCodeName(17), "Code(17)");
  EXPECT_EQ(RpcCodeName(-1), "Code(-1)");
}

TEST(RpcStatus, ErrorTextAndOk) {
  EXPECT_FALSE(NewRpcError({rpccode::kOK, "fine", ""}));
  Error e = NewRpcError({rpccode::kPermissionDenied, "no access", "raw"});
  EXPECT_EQ(e.Message(), "rpc error: code = PermissionDenied desc = no access");
}

// A kind that may carry no status, like an unauthenticated error made locally.
class EmptyCarrier : public ErrorNode, public RpcStatusCarrier {
 public:
  std::string Message() const override { return "empty"; }
  const RpcStatus* CarriedStatus() const override { return nullptr; }
};

TEST(RpcStatus, FindAlongTheChainFirstCarrierDecides) {
  Error remote = NewRpcError({rpccode::kNotFound, "gone", "d"});
  auto found = FindRpcStatus(Wrap(Wrap(remote, "inner"), "outer"));
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->code, rpccode::kNotFound);
  EXPECT_EQ(found->message, "gone");
  EXPECT_EQ(found->details, "d");

  EXPECT_FALSE(FindRpcStatus(NewError("plain")).has_value());
  EXPECT_FALSE(FindRpcStatus(Error()).has_value());
  Error empty(std::make_shared<EmptyCarrier>());
  EXPECT_FALSE(FindRpcStatus(Join({empty, remote})).has_value());
  EXPECT_TRUE(FindRpcStatus(Join({NewError("x"), remote})).has_value());
}

}  // namespace
}  // namespace zolva
