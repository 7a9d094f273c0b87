#pragma once
// Reassembly state of one PSI table carried over several transport stream packets.
#include <cstddef>
#include <cstdint>

namespace relaycast {

constexpr size_t kPacketSize = 188;
constexpr size_t kSectionBufferSize = 1024;

struct SectionAssembly {
  uint8_t data[kSectionBufferSize] = {};
  size_t count = 0;
  uint8_t table_id = 0;  // the table that may start a section here
  uint8_t counter = 0;   // continuity counter of the last packet taken
  bool collecting = false;

  // Copies as much as still fits; the rest of an oversized section is cut off.
  void Add(const uint8_t* bytes, size_t n) {
    const size_t room = kSectionBufferSize - count;
    if (n > room) n = room;
    for (size_t i = 0; i < n; ++i) data[count + i] = bytes[i];
    count += n;
  }
  // 12-bit section_length plus the three header bytes, or `unknown` while the header is incomplete.
  size_t ExpectedLength(size_t unknown, size_t cap) const {
    if (count < 3) return unknown;
    const size_t n = (((data[1] & 0x0F) << 8) | data[2]) + 3u;
    return n < cap ? n : cap;
  }
};

// Header fields of a 188-byte transport stream packet.
inline unsigned PacketPid(const uint8_t* p) { return ((p[1] & 0x1F) << 8) | p[2]; }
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
