#pragma once
// Stored passwords and their check. A stored value is either a salted Argon2id hash (the form
// the settings file writes), or plain text written by hand (accepted as that password), or
// empty (matches nothing).

#include <chrono>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "portico/http/http_connection.h"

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
  // The same for a request on the server's loop, which must not spend a memory-hard hash:
  // when one is needed, it is left on the client as its pending check and false is answered
  // for now; the server runs it elsewhere and asks again with the outcome on the client.
  // Without MayHashPassword on the client, a check that would need the hash fails at once.
  bool Matches(ClientConnection& client, std::string_view stored, std::string_view user, std::string_view password);

 private:
  void Follow(std::string_view stored);

  static constexpr size_t kMaxRemembered = 64;
  std::string storedInForce_;
  std::unordered_set<std::string> remembered_;
};

// Failed logins per client address. After `maxFailures` failures (checks under way count
// too), the address is held back: until `holdBack` has passed since its last failure, a check
// that would need the memory-hard hash is refused at once, without hashing. Credentials the
// checker remembers still pass.
class LoginGuard {
 public:
  using Clock = std::chrono::steady_clock;
  LoginGuard(unsigned maxFailures, std::chrono::milliseconds holdBack) : maxFailures_(maxFailures), holdBack_(holdBack) {}

  bool HeldBack(const std::string& address, Clock::time_point now);
  void Failed(const std::string& address, Clock::time_point now);
  void CheckStarted(const std::string& address);   // a hash is under way for the address
  void CheckFinished(const std::string& address);

 private:
  struct Record {
    unsigned failures = 0;
    unsigned checking = 0;
    Clock::time_point lastFailure;
  };
  Record* Find(const std::string& address, Clock::time_point now);
  static constexpr size_t kMaxAddresses = 4096;  // beyond: records without checks are dropped
  unsigned maxFailures_;
  std::chrono::milliseconds holdBack_;
  std::unordered_map<std::string, Record> records_;
};

// The parts of a Basic "Authorization:" value: scheme word "basic" in any case, one blank,
// Base64 of user ":" password (the user ends at the first ":"; without ":" the password is
// empty). False when the scheme differs, the Base64 is undecodable or decodes to nothing.
bool ParseBasicCredentials(std::string_view headerValue, std::string& user, std::string& password);

}  // namespace portico
