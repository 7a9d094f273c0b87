#pragma once
// Header fields of a 188-byte transport stream packet.
#include <cstddef>
#include <cstdint>

namespace relaycast {

constexpr size_t kPacketSize = 188;
constexpr uint8_t kSyncByte = 0x47;

inline unsigned PacketPid(const uint8_t* p) { return ((p[1] & 0x1F) << 8) | p[2]; }
inline bool TransportError(const uint8_t* p) { return (p[1] & 0x80) != 0; }
inline bool PayloadUnitStart(const uint8_t* p) { return (p[1] & 0x40) != 0; }
inline unsigned AdaptationFieldControl(const uint8_t* p) { return (p[3] >> 4) & 0x03; }
inline uint8_t ContinuityCounter(const uint8_t* p) { return p[3] & 0x0F; }
// Where a packet's payload begins, or 0 when it carries none. May point past the packet when
// the adaptation field claims more than the packet holds; callers check against kPacketSize.
inline size_t PayloadOffset(const uint8_t* p) {
  switch (AdaptationFieldControl(p)) {
    case 1: return 4;
    case 3: return 5 + size_t{p[4]};
    default: return 0;
  }
}

}  // namespace relaycast
