#pragma once
// The media players' stream tokens. A player rarely does HTTP Basic authentication well, so an
// account may have a token instead, given as `?token=` on the playlist, the guide export and
// the channel streams only. The settings keep its SHA-256 alone; the token itself is shown
// once, when it is made.

#include <cstdint>
#include <string>
#include <string_view>

#include "portico/pages/web_settings.h"

namespace portico {

// A fresh token: 192 random bits as 48 lower-case hex digits.
std::string NewStreamToken();

// The form the settings keep: SHA-256 of the token's bytes in lower-case hex.
std::string StreamTokenHash(std::string_view token);

// The rights `token` gives: the administrator's for the administrator's token, the guest's for
// the guest's while AllowGuest is on, kNoRights for anything else (an empty token included).
uint8_t StreamTokenRights(const WebSettings& settings, std::string_view token);

// Whether `lowerPath` (decoded, lower-case) is one of the documents a token opens.
bool TokenOpensDocument(std::string_view lowerPath);

}  // namespace portico
