#pragma once
// Writes bit fields most significant bit first, as PSI sections lay them out.
#include <cstddef>
#include <cstdint>

namespace relaycast {

class BitStream {
 public:
  struct Position {
    size_t write_pos;
    int bit_count;
  };

  // Writes into [buffer, buffer + capacity); anything beyond is refused and marks Overflowed.
  BitStream(uint8_t* buffer, size_t capacity) : start_(buffer), capacity_(capacity) {}
  ~BitStream() { Flush(); }
  BitStream(const BitStream&) = delete;
  BitStream& operator=(const BitStream&) = delete;

  void PutBits(uint32_t value, int count);  // count 1..32
  void Flush();
  // Copies whole bytes; false (nothing written) when not on a byte boundary or out of room.
  bool PutBytes(const uint8_t* data, size_t count);
  size_t BytesWritten() const { return write_pos_; }
  Position SavePosition() const { return {write_pos_, bit_count_}; }
  long BitsSince(Position saved) const {
    return 8 * (static_cast<long>(write_pos_) - static_cast<long>(saved.write_pos)) + (bit_count_ - saved.bit_count);
  }
  bool Overflowed() const { return overflowed_; }

 private:
  void WriteByte(uint8_t b);

  uint8_t* start_;
  size_t capacity_;
  size_t write_pos_ = 0;
  uint32_t accumulator_ = 0;  // pending bits, left-aligned
  int bit_count_ = 0;
  bool overflowed_ = false;
};

}  // namespace relaycast
