/*
 * Asks the system for its interface addresses and host name, and answers a failed query with an
 * empty result.
 */
#include "platform/own_addresses.h"

#include <unistd.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>

namespace platform {

std::vector<std::string> OwnIPv4Addresses(bool includeLoopback) {
  std::vector<std::string> result;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return result;
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    // An interface may come without an address, so the pointer is tested before the family is
    // read.
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP)) continue;
    if ((i->ifa_flags & IFF_LOOPBACK) && !includeLoopback) continue;
    char text[INET_ADDRSTRLEN];
    auto* in = reinterpret_cast<sockaddr_in*>(i->ifa_addr);
    if (!::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) continue;
    if (std::find(result.begin(), result.end(), text) == result.end()) result.emplace_back(text);
  }
  ::freeifaddrs(list);
  return result;
}

std::string OwnHostName() {
  char name[256] = {};
  // One byte less is offered than the zeroed buffer has, so the name is terminated even when cut
  // off.
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

}  // namespace platform
