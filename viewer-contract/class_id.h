#pragma once
// The viewer's automation class id, braced and upper case: the form in which running-object
// entries are compared. Its running instance registers as "!" followed by this text; its
// program file is registered under it.

namespace viewer {

inline constexpr char kTelarionClassId[] = "{7C3E5B1A-4D2F-4A8E-9B61-2F0D8C4E1A53}";

}  // namespace viewer
