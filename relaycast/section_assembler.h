#pragma once
// Reassembles the PSI sections of one table (the PAT, or a service's PMT) from the packets of
// its PID, and hands out only those a decoder would use.
#include <cstddef>
#include <cstdint>
#include <functional>

#include "relaycast/ts_packet.h"

namespace relaycast {

// The longest PAT or PMT section, header and CRC included (section_length at most 1021).
constexpr size_t kSectionBufferSize = 1024;
// Table id, section length, table id extension, version, section numbers, CRC.
constexpr size_t kMinSyntaxSection = 12;

// Header fields of a section handed out by the assembler, which holds at least
// kMinSyntaxSection bytes.
inline uint16_t TableIdExtension(const uint8_t* s) { return static_cast<uint16_t>((s[3] << 8) | s[4]); }
inline int SectionVersion(const uint8_t* s) { return (s[5] >> 1) & 0x1F; }
inline bool CurrentNext(const uint8_t* s) { return (s[5] & 0x01) != 0; }

class SectionAssembler {
 public:
  // Called with a whole section, from its table id to its CRC.
  using SectionHandler = std::function<void(const uint8_t* section, size_t length)>;

  explicit SectionAssembler(uint8_t table_id) : table_id(table_id) {}

  // Takes one packet of the table's PID. Every section that it completes is handed to
  // `handler`, in stream order, when it is of this table, has the syntax part and is long
  // enough for it, and its CRC holds; any other section is passed over.
  void Push(const uint8_t* packet, const SectionHandler& handler);
  // Drops the section being collected.
  void Reset();

  const uint8_t table_id;
  uint8_t counter = 0;      // continuity counter of the last packet taken
  bool collecting = false;  // a section has begun and its next packet is awaited

 private:
  void Begin(uint8_t cc, const uint8_t* bytes, size_t n, const SectionHandler& handler);
  void Append(const uint8_t* bytes, size_t n, const SectionHandler& handler);
  bool Usable(const uint8_t* section, size_t length) const;

  // Room for a section of the largest size and one more packet's payload after it, which
  // may begin the next section.
  uint8_t data_[kSectionBufferSize + kPacketSize] = {};
  size_t count_ = 0;
};

}  // namespace relaycast
