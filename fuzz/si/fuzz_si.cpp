// Arbitrary packet sequences through the PAT/PMT builder. The first bytes choose the service,
// the PMT PID, the tuner's video PID and format and the AC-3 switch; the rest is cut into
// 188-byte packets. Every emitted packet must be a whole, well-formed table packet.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "relaycast/psi_section_builder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  relaycast::TunerRecord tuner;
  tuner.SetServiceID(static_cast<uint16_t>(data[0] | (data[1] << 8)));
  tuner.SetPmtPID(static_cast<uint16_t>((data[2] | (data[3] << 8)) & 0x1FFF));
  tuner.SetVideoPID(static_cast<uint16_t>((data[4] | (data[5] << 8)) & 0x1FFF));
  tuner.SetVideoFormat(data[6]);
  relaycast::SectionBuilderShared shared;
  shared.ConvertAC3 = data[7] & 1;
  shared.PatVersionStep = static_cast<int8_t>(data[7] >> 1);
  relaycast::PsiSectionBuilder builder(
      tuner,
      [](const uint8_t* p) {
        if (p[0] != 0x47 || (p[3] & 0x30) != 0x10) __builtin_trap();
      },
      shared);
  builder.Allow(tuner.VideoPID());
  builder.Allow(static_cast<uint16_t>(data[4] ^ 0x100));
  data += 8;
  size -= 8;
  uint8_t packet[188];
  for (size_t at = 0; at < size; at += 188) {
    const size_t n = size - at < 188 ? size - at : 188;
    std::memset(packet, 0xFF, sizeof packet);
    std::memcpy(packet, data + at, n);
    builder.Feed(packet);
  }
  return 0;
}
