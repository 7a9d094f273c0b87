#pragma once
// Access rights of a request, as the accounts set them. Only the administrator bit is ever
// tested; the guest value carries no bit a page checks.

#include <cstdint>

namespace portico {

inline constexpr uint8_t kNoRights = 0;
inline constexpr uint8_t kGuestRights = 2;
inline constexpr uint8_t kAdministratorRights = 12;
inline constexpr uint8_t kAdministratorBit = 8;

inline bool IsAdministrator(uint8_t rights) { return (rights & kAdministratorBit) != 0; }

}  // namespace portico
