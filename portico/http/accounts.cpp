/*
 * Checks login passwords and counts failed attempts per client address. A stored password is
 * either an Argon2id string or plain text, and PasswordMatchesStored handles both. Because the
 * hash is slow, one overload of PasswordChecker::Matches only leaves the check as a job on the
 * connection and picks up the outcome in a later call, while the other computes it at once. Both
 * share remembered_, the digests of accepted credentials, which Follow empties when the stored
 * value changes. LoginGuard counts failures and running checks, so CheckStarted needs a matching
 * CheckFinished. Neither class takes a lock, so calls on one object must not overlap.
 */
#include "portico/http/accounts.h"

#include <sodium.h>

#include <array>
#include <stdexcept>

#include "portico/pages/query_values.h"

namespace portico {

namespace {

void EnsureSodium() {
  // sodium_init returns 1 when the library is already set up, so only a negative value is a
  // failure. The static makes it run once, even with several threads.
  static const bool ready = sodium_init() >= 0;
  if (!ready) throw std::runtime_error("password library cannot start");
}

// The per-process key of the remembered checks.
const std::array<unsigned char, crypto_generichash_KEYBYTES>& RememberKey() {
  static const auto key = [] {
    EnsureSodium();
    std::array<unsigned char, crypto_generichash_KEYBYTES> k{};
    randombytes_buf(k.data(), k.size());
    return k;
  }();
  return key;
}

// Gives a short fingerprint of a credential, so that remembered_ need not hold passwords. The key
// is random and lives only in this process, so digests mean nothing after a restart.
std::string KeyedDigest(std::string_view user, std::string_view password) {
  const auto& key = RememberKey();
  crypto_generichash_state state;
  crypto_generichash_init(&state, key.data(), key.size(), crypto_generichash_BYTES);
  // The user's length first, so that no other split of the same bytes gives the same digest.
  uint64_t userLength = user.size();
  crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(&userLength), sizeof userLength);
  crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(user.data()), user.size());
  crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(password.data()), password.size());
  std::string digest(crypto_generichash_BYTES, '\0');
  crypto_generichash_final(&state, reinterpret_cast<unsigned char*>(digest.data()), digest.size());
  return digest;
}

}  // namespace

bool IsHashedPassword(std::string_view stored) { return stored.starts_with(crypto_pwhash_argon2id_STRPREFIX); }

// Each call draws a new salt, so hashing the same password twice gives different strings; compare
// through PasswordMatchesStored and not with ==. The salt and cost settings are part of the
// result.
std::string HashPassword(std::string_view password) {
  EnsureSodium();
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str_alg(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                            crypto_pwhash_MEMLIMIT_INTERACTIVE, crypto_pwhash_ALG_ARGON2ID13) != 0)
    throw std::runtime_error("password hashing failed");
  return out;
}

bool PasswordMatchesStored(std::string_view stored, std::string_view password) {
  if (stored.empty()) return false;
  if (IsHashedPassword(stored)) {
    EnsureSodium();
    std::string hash(stored);  // needs a terminated string
    return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
  }
  // sodium_memcmp takes the same time wherever the bytes differ, but needs equal lengths, hence
  // the size test before it.
  return stored.size() == password.size() && sodium_memcmp(stored.data(), password.data(), stored.size()) == 0;
}

// Must run before remembered_ is consulted, or a password accepted under the old stored value
// would still pass.
void PasswordChecker::Follow(std::string_view stored) {
  if (stored != storedInForce_) {
    remembered_.clear();
    storedInForce_ = stored;
  }
}

// false can mean "wrong" or "not known yet"; in the second case PendingPasswordCheck is set, and
// the caller must run it and ask again with the outcome in place. Plain-text values are cheap to
// compare and are decided at once.
bool PasswordChecker::Matches(ClientConnection& client, std::string_view stored, std::string_view user,
                              std::string_view password) {
  Follow(stored);
  if (stored.empty()) return false;
  if (!IsHashedPassword(stored)) return PasswordMatchesStored(stored, password);
  std::string digest = KeyedDigest(user, password);
  if (remembered_.count(digest) != 0) return true;
  // The outcome is valid only for this credential against this stored value.
  std::string key = digest + std::string(stored);
  if (client.PasswordCheckOutcome && client.PasswordCheckOutcome->first == key) {
    const bool ok = client.PasswordCheckOutcome->second;
    // An outcome serves one call only; a wrong password is hashed again when it is next tried,
    // since only successes are remembered.
    client.PasswordCheckOutcome.reset();
    if (ok) {
      // A full set is emptied as a whole; the cost is one more slow check for each credential that
      // was in it.
      if (remembered_.size() >= kMaxRemembered) remembered_.clear();
      remembered_.insert(std::move(digest));
    }
    return ok;
  }
  if (!client.MayHashPassword) return false;
  // The job owns copies of both strings, because the views passed in may be gone by the time it
  // runs.
  client.PendingPasswordCheck = ClientConnection::SlowPasswordCheck{
      std::move(key), [stored = std::string(stored), password = std::string(password)] {
        return PasswordMatchesStored(stored, password);
      }};
  return false;
}

bool PasswordChecker::Matches(std::string_view stored, std::string_view user, std::string_view password) {
  Follow(stored);
  if (stored.empty()) return false;
  std::string digest = KeyedDigest(user, password);
  if (remembered_.count(digest) != 0) return true;
  if (!PasswordMatchesStored(stored, password)) return false;
  if (remembered_.size() >= kMaxRemembered) remembered_.clear();
  remembered_.insert(std::move(digest));
  return true;
}

// Returns a record only while it matters, and erases one with neither recent failures nor running
// checks, so the map shrinks as addresses are looked up.
LoginGuard::Record* LoginGuard::Find(const std::string& address, Clock::time_point now) {
  auto it = records_.find(address);
  if (it == records_.end()) return nullptr;
  // Failures older than the hold-back are forgotten.
  if (it->second.failures > 0 && now - it->second.lastFailure >= holdBack_) it->second.failures = 0;
  if (it->second.failures == 0 && it->second.checking == 0) {
    records_.erase(it);
    return nullptr;
  }
  return &it->second;
}

bool LoginGuard::HeldBack(const std::string& address, Clock::time_point now) {
  const Record* r = Find(address, now);
  // Running checks count as if they had failed, so parallel attempts cannot pass the limit
  // together: with a limit of 5, 3 failures and 2 checks already hold the address back.
  return r && r->failures + r->checking >= maxFailures_;
}

void LoginGuard::Failed(const std::string& address, Clock::time_point now) {
  // Before a new address enters a full table, records without a running check are dropped; the
  // others stay, as CheckFinished still has to find their counters.
  if (records_.size() >= kMaxAddresses && !records_.count(address)) {
    for (auto it = records_.begin(); it != records_.end();)
      it = it->second.checking == 0 ? records_.erase(it) : std::next(it);
  }
  Record& r = records_[address];
  // Find may not have run before this call, so old failures expire here as well. The time counts
  // from the last failure, so each new one prolongs the hold-back.
  if (r.failures > 0 && now - r.lastFailure >= holdBack_) r.failures = 0;
  ++r.failures;
  r.lastFailure = now;
}

void LoginGuard::CheckStarted(const std::string& address) { ++records_[address].checking; }

void LoginGuard::CheckFinished(const std::string& address) {
  auto it = records_.find(address);
  // Stops at 0 and leaves the record in place; Find erases it later if no failures remain.
  if (it != records_.end() && it->second.checking > 0) --it->second.checking;
}

// Fills `user` and `password` only on success; on false they keep their old values.
bool ParseBasicCredentials(std::string_view headerValue, std::string& user, std::string& password) {
  if (headerValue.size() < 6 || !EqualsNoCase(headerValue.substr(0, 6), "basic ")) return false;
  std::string_view encoded = headerValue.substr(6);
  EnsureSodium();
  // Base64 turns 4 characters into at most 3 bytes, so a buffer as long as the input is large
  // enough.
  std::string decoded(encoded.size(), '\0');
  size_t length = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(decoded.data()), decoded.size(), encoded.data(),
                        encoded.size(), nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    return false;
  decoded.resize(length);
  if (decoded.empty()) return false;
  // Only the first colon separates: "ann:a:b" gives user "ann" and password "a:b". Without a colon
  // the whole text is the user and the password is empty.
  size_t colon = decoded.find(':');
  user = decoded.substr(0, colon);
  password = colon == std::string::npos ? std::string() : decoded.substr(colon + 1);
  return true;
}

}  // namespace portico
