#pragma once
// A stand-in for the transcoding library that records every call as one line ("add NAME INPUT
// CHAIN ...", "play NAME", "stop NAME", "del NAME", "new ...", "release") and fails the calls
// named in `failing`.

#include <set>
#include <string>
#include <vector>

#include "portico/stream/vlc_library.h"

namespace stream_testing {

struct FakeVlc {
  static std::vector<std::string> calls;
  static std::set<std::string> failing;  // first word of a call line
  static bool noInstance;
  static int cleared;
  static void Reset();
  static const portico::stream::VlcFunctions* Bind();
  // The calls that start with `prefix`.
  static std::vector<std::string> Only(const std::string& prefix);
};

}  // namespace stream_testing
