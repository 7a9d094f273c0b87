/*
 * Makes the stream tokens, hashes them and turns a presented token into rights. A token is checked
 * by hashing it again and comparing the result with the stored hashes, so the hash must stay free
 * of salt and keep its exact text form. Which paths accept a token is a separate question,
 * answered by TokenOpensDocument.
 */
#include "portico/pages/players/stream_tokens.h"

#include <sodium.h>

#include <stdexcept>

#include "portico/pages/players/player_paths.h"
#include "portico/pages/rights.h"

namespace portico {
namespace {

constexpr size_t kTokenBytes = 24;

void RequireSodium() {
  // sodium_init returns 1 when the library is already set up, so calling this before each use is
  // fine and just a negative result is a failure.
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
}

bool SameHash(std::string_view stored, const std::string& computed) {
  // Compared in constant time: the stored hash is a secret of its own kind.
  return !stored.empty() && stored.size() == computed.size() &&
         sodium_memcmp(stored.data(), computed.data(), computed.size()) == 0;
}

}  // namespace

std::string NewStreamToken() {
  RequireSodium();
  unsigned char bytes[kTokenBytes];
  randombytes_buf(bytes, sizeof bytes);
  // Two digits a byte plus the terminating zero that sodium_bin2hex writes: 24 bytes need 49
  // characters.
  char hex[kTokenBytes * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
  sodium_memzero(bytes, sizeof bytes);
  return hex;
}

std::string StreamTokenHash(std::string_view token) {
  RequireSodium();
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(token.data()), token.size());
  char hex[crypto_hash_sha256_BYTES * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return hex;
}

uint8_t StreamTokenRights(const WebSettings& settings, std::string_view token) {
  if (token.empty()) return kNoRights;
  const std::string hash = StreamTokenHash(token);
  if (SameHash(settings.StreamTokenHash, hash)) return kAdministratorRights;
  // With AllowGuest off the stored guest hash is kept but opens nothing.
  if (settings.AllowGuest && SameHash(settings.GuestStreamTokenHash, hash)) return kGuestRights;
  return kNoRights;
}

bool TokenOpensDocument(std::string_view lowerPath) {
  return lowerPath == kPlaylistPath || lowerPath == kGuideExportPath ||
         (lowerPath.substr(0, kChannelStreamPrefix.size()) == kChannelStreamPrefix &&
          lowerPath.size() > kChannelStreamPrefix.size());
}

}  // namespace portico
