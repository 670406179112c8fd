// The customisation record to and from the registry messages of the three
// generations. An absent value converts to an absent value; nothing fails.
// Enumerated settings go by an exact table, else as a decimal number, else
// 0; a number outside the table comes back as its decimal text.
#pragma once

#include <optional>
#include <string>

#include "platform/facade/overlays.h"

namespace zolvane::platform::registry {
class CustomOverlay;
namespace v2 {
class CustomOverlay;
}  // namespace v2
namespace v2beta1 {
class CustomOverlay;
}  // namespace v2beta1
}  // namespace zolvane::platform::registry

namespace zolva::platform::facade {

namespace regv1 = ::zolvane::platform::registry;
namespace regv2 = ::zolvane::platform::registry::v2;
namespace regv2beta1 = ::zolvane::platform::registry::v2beta1;

std::optional<regv1::CustomOverlay> customOverlayToV1(const CustomOverlay* overlay);
std::optional<CustomOverlay> customOverlayFromV1(const regv1::CustomOverlay* message);
std::optional<regv2::CustomOverlay> customOverlayToV2(const CustomOverlay* overlay);
std::optional<CustomOverlay> customOverlayFromV2(const regv2::CustomOverlay* message);
// The overlay services' form (the configuration of a reusable overlay).
std::optional<regv2beta1::CustomOverlay> CustomOverlayToV2Beta1(const CustomOverlay* overlay);
std::optional<CustomOverlay> CustomOverlayFromV2Beta1(const regv2beta1::CustomOverlay* message);

// The number a setting's text is sent as (the mode, on-failure and fail-mode
// tables), and the text a number reads back as.
int commandOverrideModeNumber(const std::string& text);
int preflightOnFailureNumber(const std::string& text);
int failModeNumber(const std::string& text);
std::string commandOverrideModeText(int number);
std::string preflightOnFailureText(int number);
std::string failModeText(int number);

}  // namespace zolva::platform::facade
