/*
 * Decides whether a redirect target leads back to this server. Characters that browsers may
 * reinterpret are refused first; then a target without a scheme is accepted unless it names a host
 * with "//". An http or https target is split into host and port and compared with the request's
 * Host header and local port.
 */
#include "portico/pages/timers/redirect_target.h"

#include <charconv>
#include <cstdint>
#include <optional>

namespace pages {
namespace {

// ASCII letters only, so the result does not depend on the locale.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

struct HostAndPort {
  std::string_view host;
  std::optional<uint16_t> port;  // nullopt: none written
  bool valid = true;
};

// "host", "host:port", "[v6]" or "[v6]:port".
HostAndPort SplitAuthority(std::string_view authority) {
  HostAndPort r;
  std::string_view portText;
  if (!authority.empty() && authority.front() == '[') {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return {{}, {}, false};
    // The brackets stay part of the host: "[::1]:8080" gives "[::1]" and 8080.
    r.host = authority.substr(0, close + 1);
    std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return {{}, {}, false};
      portText = rest.substr(1);
    }
  } else {
    const size_t colon = authority.rfind(':');
    r.host = authority.substr(0, colon);
    if (colon != std::string_view::npos) portText = authority.substr(colon + 1);
  }
  if (r.host.empty()) r.valid = false;
  // "host:" leaves this text empty and counts as no port written, so the default applies.
  if (!portText.empty()) {
    uint16_t port = 0;
    const auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
    // Both checks are needed: 65536 fails as out of range, while "80x" parses as 80 but stops
    // before the end.
    if (ec != std::errc() || end != portText.data() + portText.size()) return {{}, {}, false};
    r.port = port;
  }
  return r;
}

}  // namespace

bool IsOwnRedirectTarget(std::string_view target, const portico::RequestInfo& request) {
  if (target.empty()) return false;
  for (char c : target) {
    const auto b = static_cast<unsigned char>(c);
    // Compared as unsigned, since bytes from 0x80 up could be negative as char and would fall
    // under the first test.
    if (b <= 0x20 || b == 0x7F || c == '\\') return false;
  }
  // A scheme is letters, digits, "+", "-", "." before the first ":" that comes before any
  // "/", "?" or "#".
  const size_t end = target.find_first_of(":/?#");
  // In "a/b:c" the slash comes first, so the colon belongs to the path and the target is relative.
  const bool hasScheme = end != std::string_view::npos && end > 0 && target[end] == ':';
  if (!hasScheme) return target.substr(0, 2) != "//";

  const std::string_view scheme = target.substr(0, end);
  uint16_t defaultPort = 0;
  if (EqualsNoCase(scheme, "http")) defaultPort = 80;
  else if (EqualsNoCase(scheme, "https")) defaultPort = 443;
  else return false;
  std::string_view rest = target.substr(end + 1);
  // Forms such as "http:page" have no authority to compare and are refused.
  if (rest.substr(0, 2) != "//") return false;
  rest.remove_prefix(2);
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.find('@') != std::string_view::npos) return false;  // user info hides the real host

  const HostAndPort wanted = SplitAuthority(authority);
  const HostAndPort own = SplitAuthority(request.host);
  if (!wanted.valid || !own.valid) return false;
  if (!EqualsNoCase(wanted.host, own.host)) return false;
  // The port the browser reached us on: as the Host header says, else the default of the
  // request's scheme; the port we listen on counts too.
  const uint16_t port = wanted.port.value_or(defaultPort);
  const uint16_t hostPort = own.port ? *own.port : (request.scheme == "https" ? 443 : 80);
  return port == hostPort || port == request.localPort;
}

}  // namespace pages
