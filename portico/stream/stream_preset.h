#pragma once
// The stream preset record held by the web server object. Loading, saving and the choice
// tables belong to the stream control; this is only the record.

#include <cstdint>
#include <string>
#include <vector>

namespace portico {

struct StreamPreset {
  std::string Name;        // presets are told apart by name without regard to case
  uint8_t Muxer = 0;       // index into the container table
  bool UseVideo = false;
  uint8_t VCodec = 0;      // index into the video codec table
  int32_t VRate = 0;       // kbit/s
  std::string VSize = "1.00";
  bool UseAudio = false;
  uint8_t ACodec = 0;      // index into the audio codec table
  int32_t ARate = 128;     // kbit/s
  int32_t AChannels = 2;
};

using StreamPresets = std::vector<StreamPreset>;

}  // namespace portico
