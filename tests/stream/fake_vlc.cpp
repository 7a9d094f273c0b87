/*
 * Fills a VlcFunctions table with lambdas that write to static members instead of transcoding
 * anything. Tests hand out the table through Bind, steer its results with the failing set and the
 * noInstance flag, and read the logged lines afterwards. The state is shared by the whole process,
 * so Reset has to run before a test to drop what an earlier one left.
 */
#include "fake_vlc.h"

namespace stream_testing {

using portico::stream::VlcFunctions;
using portico::stream::VlcInstance;

std::vector<std::string> FakeVlc::calls;
std::set<std::string> FakeVlc::failing;
bool FakeVlc::noInstance = false;
int FakeVlc::cleared = 0;

namespace {

int Result(const std::string& line) {
  FakeVlc::calls.push_back(line);
  return FakeVlc::failing.count(line.substr(0, line.find(' '))) ? -1 : 0;
}

}  // namespace

void FakeVlc::Reset() {
  calls.clear();
  failing.clear();
  noInstance = false;
  cleared = 0;
}

std::vector<std::string> FakeVlc::Only(const std::string& prefix) {
  std::vector<std::string> out;
  for (const std::string& c : calls)
    if (c.rfind(prefix, 0) == 0) out.push_back(c);
  return out;
}

const VlcFunctions* FakeVlc::Bind() {
  static VlcFunctions f = [] {
    VlcFunctions v;
    v.New = [](int argc, const char* const* argv) -> VlcInstance* {
      std::string line = "new";
      for (int i = 0; i < argc; ++i) line += std::string(" ") + argv[i];
      calls.push_back(line);
      return noInstance ? nullptr : reinterpret_cast<VlcInstance*>(0x1000);
    };
    v.Release = [](VlcInstance*) { calls.push_back("release"); };
    v.AddBroadcast = [](VlcInstance*, const char* name, const char* input, const char* output, int count,
                        const char* const*, int enabled, int loop) {
      // The three numbers run together: count 0, enabled 1 and loop 0 end the line with "010".
      return Result("add " + std::string(name) + " " + input + " " + output + " " + std::to_string(count) +
                    std::to_string(enabled) + std::to_string(loop));
    };
    v.PlayMedia = [](VlcInstance*, const char* name) { return Result("play " + std::string(name)); };
    v.StopMedia = [](VlcInstance*, const char* name) { return Result("stop " + std::string(name)); };
    v.DeleteMedia = [](VlcInstance*, const char* name) { return Result("del " + std::string(name)); };
    v.ErrorMessage = []() -> const char* { return "failed"; };
    v.ClearError = [] { ++cleared; };
    return v;
  }();
  return &f;
}

}  // namespace stream_testing
