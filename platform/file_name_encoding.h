#pragma once
// Turns an arbitrary name (a display name, a mutex name) into one safe file name: letters,
// digits and "!{}-_" stay, every other byte becomes %XX, and a leading dot is encoded, so a
// name can neither leave its folder nor hide. The empty name becomes "%".

#include <optional>
#include <string>
#include <string_view>

namespace platform {

std::string EncodeFileName(std::string_view name);
// nullopt for a file name that EncodeFileName cannot have produced.
std::optional<std::string> DecodeFileName(std::string_view file);

}  // namespace platform
