#pragma once
// The 52-byte record of the current service that the host hands over when it tunes.
// Only a few fields are read; the rest is carried unread.
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace relaycast {

constexpr size_t kTunerRecordSize = 52;

// A PID can be requested from the host and carried in a table only in this range.
constexpr bool IsValidPid(unsigned pid) { return pid >= 1 && pid <= 8190; }

struct TunerRecord {
  uint8_t bytes[kTunerRecordSize] = {};

  uint16_t PmtPID() const { return Word(14); }
  uint8_t VideoFormat() const { return bytes[19]; }
  uint16_t AudioPID() const { return Word(36); }
  uint16_t VideoPID() const { return Word(40); }
  uint16_t TransportStreamID() const { return Word(42); }
  uint16_t ServiceID() const { return Word(48); }
  uint16_t PcrPID() const { return Word(50); }

  void SetPmtPID(uint16_t v) { SetWord(14, v); }
  void SetVideoFormat(uint8_t v) { bytes[19] = v; }
  void SetAudioPID(uint16_t v) { SetWord(36, v); }
  void SetVideoPID(uint16_t v) { SetWord(40, v); }
  void SetTransportStreamID(uint16_t v) { SetWord(42, v); }
  void SetServiceID(uint16_t v) { SetWord(48, v); }
  void SetPcrPID(uint16_t v) { SetWord(50, v); }

  static TunerRecord CopyFrom(const void* address) {
    TunerRecord r;
    std::memcpy(r.bytes, address, kTunerRecordSize);
    return r;
  }

 private:
  // The record is little-endian whatever the machine.
  uint16_t Word(size_t at) const { return static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8)); }
  void SetWord(size_t at, uint16_t v) {
    bytes[at] = static_cast<uint8_t>(v);
    bytes[at + 1] = static_cast<uint8_t>(v >> 8);
  }
};
static_assert(sizeof(TunerRecord) == kTunerRecordSize);

}  // namespace relaycast
