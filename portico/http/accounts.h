#pragma once
// Stored passwords and their check. A stored value is either a salted Argon2id hash (the form
// the settings file writes), or plain text written by hand (accepted as that password), or
// empty (matches nothing).

#include <string>
#include <string_view>
#include <unordered_set>

namespace portico {

bool IsHashedPassword(std::string_view stored);
// A new salted hash of `password` in the stored form. Throws std::runtime_error when the
// hashing library cannot run (out of memory).
std::string HashPassword(std::string_view password);
// The match rule alone, without memory: hashed values verified, plain text compared exactly.
bool PasswordMatchesStored(std::string_view stored, std::string_view password);

// The match rule with a memory of successful checks, so that a browser sending the same
// credentials with every request costs one keyed hash instead of one Argon2id run. The memory
// holds only keyed hashes of user and password (key random per process), belongs to the stored
// value it was made for and is dropped when that value changes.
class PasswordChecker {
 public:
  bool Matches(std::string_view stored, std::string_view user, std::string_view password);

 private:
  static constexpr size_t kMaxRemembered = 64;
  std::string storedInForce_;
  std::unordered_set<std::string> remembered_;
};

// The parts of a Basic "Authorization:" value: scheme word "basic" in any case, one blank,
// Base64 of user ":" password (the user ends at the first ":"; without ":" the password is
// empty). False when the scheme differs, the Base64 is undecodable or decodes to nothing.
bool ParseBasicCredentials(std::string_view headerValue, std::string& user, std::string& password);

}  // namespace portico
