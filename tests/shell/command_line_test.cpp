/*
 * Runs argument lists through ParseCommandLine and checks the error text of the result, then the
 * fields that one usable list fills in.
 */
#include "portico/shell/command_line.h"

#include <gtest/gtest.h>

namespace {

struct OptionCase {
  std::vector<std::string> args;
  const char* error;  // part of the error text, "" when the options are usable
};

TEST(CommandLine, OptionsAndTheirErrors) {
  const OptionCase cases[] = {
      {{"--headless", "--activate", "--port", "0", "--address", "127.0.0.1"}, ""},
      {{"--port", "65535"}, ""},
      {{"--port", "65536"}, "no TCP port"},
      {{"--port", "-1"}, "no TCP port"},
      {{"--port", "80x"}, "no TCP port"},
      {{"--port", "123456789012345678901234567890"}, "no TCP port"},
      {{"--port"}, "needs a value"},
      {{"--address", "localhost"}, "no IPv4 address"},
      {{"--address", "1.2.3.256"}, "no IPv4 address"},
      {{"--admin-user", ""}, "needs a name"},
      {{"--frobnicate"}, "unknown option"},
  };
  for (const OptionCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    portico::CommandLine parsed = portico::ParseCommandLine(c.args);
    // An empty expected text demands an empty error. Otherwise it is enough that the text occurs
    // somewhere in the error, so the wording around it can change freely.
    if (*c.error == '\0') EXPECT_EQ(parsed.error, "");
    else EXPECT_NE(parsed.error.find(c.error), std::string::npos) << parsed.error;
  }
  portico::CommandLine full = portico::ParseCommandLine(
      {"--headless", "--port", "8080", "--admin-user", "root", "--admin-password-file", "/run/pw"});
  EXPECT_TRUE(full.headless);
  EXPECT_FALSE(full.activate);
  // The port stays text: it is checked as a number above, where 65535 passes and 65536 does not,
  // yet the field holds "8080" as given.
  EXPECT_EQ(full.port, "8080");
  EXPECT_EQ(full.adminUser, "root");
  EXPECT_EQ(full.adminPasswordFile, "/run/pw");
}

}  // namespace
