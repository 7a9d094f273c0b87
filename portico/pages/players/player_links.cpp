/*
 * Builds the pieces of the URLs that players are given. Request text goes into them unescaped, so
 * both functions first check it against a short list of characters and fall back when one doesn't
 * fit.
 */
#include "portico/pages/players/player_links.h"

namespace portico {
namespace {

bool HostCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
         c == ':' || c == '[' || c == ']' || c == '_';
}

bool TokenCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// True for empty text, which is why both callers test for that separately.
template <class Accept>
bool AllOf(std::string_view text, Accept accept) {
  for (char c : text)
    if (!accept(c)) return false;
  return true;
}

}  // namespace

std::string ServerBaseUrl(const PageContext& context) {
  const RequestInfo& request = context.request;
  std::string host = request.host;
  if (host.empty() || host.size() > 255 || !AllOf(host, HostCharacter)) {
    const std::string& ip = context.settings.IP;
    // A colon marks an IPv6 address, which needs brackets before a port can follow: "::1" and 8080
    // give "[::1]:8080".
    const bool v6 = ip.find(':') != std::string::npos;
    host = (v6 ? "[" + ip + "]" : ip) + ":" + std::to_string(request.localPort);
  }
  return (request.scheme == "https" ? "https://" : "http://") + host;
}

std::string TokenQuery(const PageContext& context) {
  const std::string& token = context.query.Text("token");
  if (token.empty() || token.size() > 128 || !AllOf(token, TokenCharacter)) return {};
  return "?token=" + token;
}

}  // namespace portico
