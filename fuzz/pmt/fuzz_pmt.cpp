// Arbitrary packet sequences through the PMT parser. The first four bytes choose the service
// and PMT PID, the rest is cut into 188-byte packets.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "relaycast/pmt_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  relaycast::TunerRecord tuner;
  tuner.SetServiceID(static_cast<uint16_t>(data[0] | (data[1] << 8)));
  tuner.SetPmtPID(static_cast<uint16_t>((data[2] | (data[3] << 8)) & 0x1FFF));
  relaycast::PmtParser parser;
  parser.Init(tuner);
  data += 4;
  size -= 4;
  uint8_t packet[188];
  for (size_t at = 0; at < size; at += 188) {
    const size_t n = size - at < 188 ? size - at : 188;
    std::memset(packet, 0xFF, sizeof packet);
    std::memcpy(packet, data + at, n);
    if (parser.Feed(packet) && (parser.AudioCount < 0 || parser.AudioCount > relaycast::PmtParser::kMaxAudio)) __builtin_trap();
  }
  return 0;
}
