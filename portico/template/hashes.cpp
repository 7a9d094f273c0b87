#include "portico/template/hashes.h"

namespace portico {

EHashFindError::EHashFindError(std::string_view key)
    : EHashError("Key \"" + std::string(key) + "\" not found") {}

}  // namespace portico
