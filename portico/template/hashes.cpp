/*
 * Copies the missing key into the exception's message, so the error outlives the caller's view.
 */
#include "portico/template/hashes.h"

namespace portico {

HashFindError::HashFindError(std::string_view key)
    : HashError("Key \"" + std::string(key) + "\" not found") {}

}  // namespace portico
