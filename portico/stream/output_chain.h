#pragma once
// The stream output chain of a broadcast: transcode as the preset says (when it says so at all)
// and serve the result over HTTP on a port of every address of the machine.

#include <cstdint>
#include <string>

#include "portico/stream/stream_preset.h"

namespace portico::stream {

// For example "#duplicate{dst=std{access=http,mux=ts,dst=:3335}}". Empty when an index of the
// preset lies outside its table, so that no broadcast is made from it.
std::string OutputChain(const StreamPreset& preset, int32_t port);

}  // namespace portico::stream
