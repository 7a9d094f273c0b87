#pragma once
// Who the viewer is to the session: its automation class id and the display name under
// which its running instance registers in the running-object table.

#include <string_view>

namespace platform {

// Braced, upper case: the form in which running-object entries are compared.
inline constexpr std::string_view kViewerClassId = "{7C3E5B1A-4D2F-4A8E-9B61-2F0D8C4E1A53}";
inline constexpr std::string_view kViewerDisplayName = "!{7C3E5B1A-4D2F-4A8E-9B61-2F0D8C4E1A53}";

}  // namespace platform
