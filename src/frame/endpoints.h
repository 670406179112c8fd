// The default platform endpoints: the configuration's built-in values and
// the defaults of the endpoint flags (one place for both).
#pragma once

namespace zolva::endpoints {

inline constexpr char kDefaultAPI[] = "https://api.zolvane.dev";
inline constexpr char kDefaultConsole[] = "https://console.zolvane.dev";
inline constexpr char kDefaultAudience[] = "https://api.zolvane.dev";
inline constexpr char kDefaultIssuer[] = "https://issuer.zolvane.dev";
inline constexpr char kDefaultRegistry[] = "https://zvr.zolvane.dev";

}  // namespace zolva::endpoints
