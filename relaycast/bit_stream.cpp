/*
 * Packs bit fields into a caller's buffer through a 32-bit accumulator whose pending bits start at
 * the top bit. PutBits writes four bytes once more than 32 bits are pending, and Flush writes the
 * whole bytes still waiting, so BytesWritten lags behind PutBits until then.
 */
#include "relaycast/bit_stream.h"

#include <cstring>

namespace relaycast {

void BitStream::WriteByte(uint8_t b) {
  if (write_pos_ >= capacity_) {
    overflowed_ = true;
    return;
  }
  start_[write_pos_++] = b;
}

void BitStream::PutBits(uint32_t value, int count) {
  if (count < 1 || count > 32) return;
  if (count < 32) value &= (1u << count) - 1;
  bit_count_ += count;
  if (bit_count_ > 32) {
    bit_count_ -= 32;
    // With 30 bits pending and 5 added, bit_count_ becomes 3: the value's top 2 bits complete this
    // word and its low 3 start the next one.
    const uint32_t word = accumulator_ | (value >> bit_count_);
    for (int shift = 24; shift >= 0; shift -= 8) WriteByte(static_cast<uint8_t>(word >> shift));
    accumulator_ = value << (32 - bit_count_);
  } else {
    accumulator_ |= static_cast<uint32_t>(static_cast<uint64_t>(value) << (32 - bit_count_));
  }
}

void BitStream::Flush() {
  // Up to 7 bits can stay pending; PutBytes refuses to copy in that case.
  while (bit_count_ >= 8) {
    WriteByte(static_cast<uint8_t>(accumulator_ >> 24));
    accumulator_ <<= 8;
    bit_count_ -= 8;
  }
}

bool BitStream::PutBytes(const uint8_t* data, size_t count) {
  Flush();
  if (bit_count_ != 0) return false;
  // write_pos_ never passes capacity_, so the subtraction cannot wrap.
  if (count > capacity_ - write_pos_) {
    overflowed_ = true;
    return false;
  }
  if (count) std::memcpy(start_ + write_pos_, data, count);
  write_pos_ += count;
  return true;
}

}  // namespace relaycast
