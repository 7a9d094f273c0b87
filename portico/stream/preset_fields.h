#pragma once
// The preset fields a stream page query may carry, taken into a preset.

#include "portico/pages/query.h"
#include "portico/stream/stream_preset.h"

namespace portico::stream {

// `Mux`, `VCodec`, `ACodec`: an index inside its table, else the field keeps its value.
// `vrate`, `arate`, `achannels`: an integer, else the field keeps its value.
// `usevideo`, `useaudio`: whether the key is there at all.
// `vsize`: only a decimal number (it becomes part of the transcoder's option text).
void ReadPresetFields(const Query& query, StreamPreset& preset);

}  // namespace portico::stream
