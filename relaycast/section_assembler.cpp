#include "relaycast/section_assembler.h"

#include <algorithm>
#include <cstring>

#include "relaycast/crc32_mpeg2.h"

namespace relaycast {
namespace {

constexpr uint8_t kStuffing = 0xFF;

size_t SectionLength(const uint8_t* s) { return (((s[1] & 0x0F) << 8) | s[2]) + 3u; }

}  // namespace

void SectionAssembler::Reset() {
  count_ = 0;
  collecting = false;
}

void SectionAssembler::Push(const uint8_t* packet, const SectionHandler& handler) {
  size_t pos = PayloadOffset(packet);
  if (pos == 0) return;
  if (pos >= kPacketSize) {
    // An adaptation field claiming the whole packet: the section cannot go on.
    collecting = false;
    return;
  }
  const uint8_t cc = ContinuityCounter(packet);
  if (PayloadUnitStart(packet)) {
    const size_t pointer = packet[pos++];
    // The bytes before the pointed-to start end the section being collected.
    if (pointer > 0 && collecting && counter == ((cc - 1) & 0x0F))
      Append(packet + pos, std::min(pointer, kPacketSize - pos), handler);
    collecting = false;
    pos += pointer;
    if (pos < kPacketSize) Begin(cc, packet + pos, kPacketSize - pos, handler);
    return;
  }
  if (!collecting || cc == counter) return;  // nothing begun, or a repeated packet
  counter = (counter + 1) & 0x0F;
  if (counter != cc) {
    collecting = false;  // a packet was lost: the section is incomplete
    return;
  }
  Append(packet + pos, kPacketSize - pos, handler);
}

void SectionAssembler::Begin(uint8_t cc, const uint8_t* bytes, size_t n, const SectionHandler& handler) {
  counter = cc;
  if (bytes[0] == kStuffing) return;
  count_ = 0;
  collecting = true;
  Append(bytes, n, handler);
}

void SectionAssembler::Append(const uint8_t* bytes, size_t n, const SectionHandler& handler) {
  // While collecting, fewer bytes than one largest section are held, so this always fits.
  n = std::min(n, sizeof data_ - count_);
  std::memcpy(data_ + count_, bytes, n);
  count_ += n;
  while (collecting && count_ >= 3) {
    const size_t length = SectionLength(data_);
    if (length > kSectionBufferSize) {
      collecting = false;  // longer than a PAT or PMT may be
      return;
    }
    if (count_ < length) return;
    if (Usable(data_, length)) handler(data_, length);
    // After a section comes stuffing to the end of the packet, or the next section.
    if (count_ > length && data_[length] != kStuffing) {
      std::memmove(data_, data_ + length, count_ - length);
      count_ -= length;
    } else {
      collecting = false;
    }
  }
}

bool SectionAssembler::Usable(const uint8_t* s, size_t length) const {
  const bool syntax = (s[1] & 0x80) != 0;
  return s[0] == table_id && syntax && length >= kMinSyntaxSection && Crc32Mpeg2(s, length) == 0;
}

}  // namespace relaycast
