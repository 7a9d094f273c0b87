// relaycast-send: tells a running streaming plug-in which port to use, whether to convert
// AC-3 entries, and to start or stop, the way the web interface does for a channel stream.
#include <charconv>
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/window_messages.h"
#include "relaycast/host_abi.h"

namespace {

bool ParseInt(std::string_view text, long& value) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

int Usage() {
  std::fprintf(stderr, "usage: relaycast-send <port> <ac3 0|1> <start|stop>\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return Usage();
  long port = 0, ac3 = 0;
  const std::string_view action = argv[3];
  if (!ParseInt(argv[1], port) || port < 1 || port > 65535 || !ParseInt(argv[2], ac3) || (ac3 != 0 && ac3 != 1) ||
      (action != "start" && action != "stop"))
    return Usage();

  try {
    const uint32_t message = platform::RegisterWindowMessage(RELAYCAST_MESSAGE_NAME);
    const auto timeout = std::chrono::milliseconds(2000);
    // Port and conversion first, so a start already uses them.
    platform::BroadcastMessage(message, RELAYCAST_SET_PORT, port, timeout);
    platform::BroadcastMessage(message, RELAYCAST_SET_AC3, ac3, timeout);
    // A plug-in answers 1; other windows of the session give their default answer.
    size_t taken = 0;
    for (const auto window : platform::EnumerateWindows()) {
      const auto result = platform::SendMessageTimeout(window, message, RELAYCAST_SET_ACTIVE, action == "start" ? 1 : 0, timeout);
      if (result && *result == 1) ++taken;
    }
    std::printf("relaycast-send: %zu plug-in(s) took the message\n", taken);
    return taken > 0 ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "relaycast-send: %s\n", e.what());
    return 1;
  }
}
