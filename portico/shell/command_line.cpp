/*
 * Turns the program's arguments into a CommandLine and supplies the help text. Parsing goes left
 * to right and stops at the first problem; port, address and user name are checked afterwards, and
 * only while no error is set, so `error` holds the first one met. The password file is neither
 * opened nor checked here.
 */
#include "portico/shell/command_line.h"

#include <arpa/inet.h>

namespace portico {
namespace {

bool IsPort(const std::string& text) {
  // The limit of five digits keeps std::stoi within range, and allowing digits only rules out
  // signs and spaces: 65535 passes, 65536 and "-1" do not.
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  return std::stoi(text) <= 65535;
}

bool IsIPv4(const std::string& text) {
  in_addr a{};
  // inet_pton accepts only the full dotted form, so neither a host name nor a short form such as
  // "127.1" passes.
  return ::inet_pton(AF_INET, text.c_str(), &a) == 1;
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
  CommandLine c;
  for (size_t i = 0; i < arguments.size() && c.error.empty(); ++i) {
    const std::string& a = arguments[i];
    auto value = [&](std::optional<std::string>& into) {
      if (i + 1 >= arguments.size()) {
        c.error = "option " + a + " needs a value";
        return;
      }
      // Moving `i` on keeps the value from being read as the next option. It is taken whatever it
      // looks like: `--port --headless` stores "--headless" as the port, which IsPort then
      // refuses.
      into = arguments[++i];
    };
    if (a == "--help" || a == "-h") c.help = true;
    else if (a == "--headless") c.headless = true;
    else if (a == "--activate") c.activate = true;
    else if (a == "--port") value(c.port);
    else if (a == "--address") value(c.address);
    else if (a == "--admin-user") value(c.adminUser);
    else if (a == "--admin-password-file") value(c.adminPasswordFile);
    else c.error = "unknown option " + a;
  }
  if (c.error.empty() && c.port && !IsPort(*c.port)) c.error = "--port " + *c.port + " is no TCP port (0 to 65535)";
  if (c.error.empty() && c.address && !IsIPv4(*c.address))
    c.error = "--address " + *c.address + " is no IPv4 address";
  if (c.error.empty() && c.adminUser && c.adminUser->empty()) c.error = "--admin-user needs a name";
  return c;
}

std::string UsageText(const std::string& programName) {
  return "Usage: " + programName + R"( [options]

The web interface to the Telarion viewer: an HTTP server for the programme guide, timers,
recordings, teletext and streams. Without options it shows its main window and tray icon.

Options:
  --headless                  run without a window (servers); ends on SIGINT or SIGTERM,
                              which deactivate the server and save like closing the window
  --activate                  start the server at once (as "Connect on start" does)
  --port N                    listen on port N (0 picks a free port); saved on activation
  --address A                 listen on IPv4 address A (0.0.0.0 for every address)
  --admin-user NAME           the administrator's user name; saved on activation
  --admin-password-file FILE  the administrator's password, the first line of FILE; saved
                              only as a salted hash on activation
  --help                      this text

Settings live in portico.ini beside the program unless UserMode.ini says otherwise.
Headless mode prints the address it listens on, and says on standard error what failed.
)";
}

}  // namespace portico
