#pragma once
// Who the viewer is to the session: its automation class id and the display name under
// which its running instance registers in the running-object table.

#include <string_view>

namespace platform {

// Braced, upper case: the form in which running-object entries are compared.
inline constexpr std::string_view kViewerClassId = "{6A1F3C2E-9B47-4D85-A2E0-73C5B19D4F60}";
inline constexpr std::string_view kViewerDisplayName = "!{6A1F3C2E-9B47-4D85-A2E0-73C5B19D4F60}";

}  // namespace platform
