// The names several end-to-end tests script and check: the scripted
// platform's methods by their gRPC paths, and the hosts the commands are
// pointed at (nothing answers at either).
#pragma once

namespace zolva::testing {

inline constexpr char kPing[] = "/zolvane.platform.ping.PingService/Ping";
inline constexpr char kExchange[] = "/zolvane.platform.oidc.SecurityTokenService/Exchange";
inline constexpr char kRefresh[] = "/zolvane.platform.oidc.SecurityTokenService/ExchangeRefreshToken";
inline constexpr char kValidate[] = "/zolvane.platform.auth.Auth/Validate";
inline constexpr char kGroupsList[] = "/zolvane.platform.iam.Groups/List";

// The registry the credential commands are asked about.
inline constexpr char kRegistry[] = "registry.example.test";
// The registry the images commands name in their references.
inline constexpr char kImagesHost[] = "127.0.0.1:5999";

}  // namespace zolva::testing
