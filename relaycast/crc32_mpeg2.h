#pragma once
#include <cstddef>
#include <cstdint>

namespace relaycast {

// CRC-32 as PSI sections carry it: polynomial 0x04C11DB7, start 0xFFFFFFFF, MSB first,
// no final inversion. A whole section including its CRC yields 0.
uint32_t Crc32Mpeg2(const uint8_t* data, size_t length);

}  // namespace relaycast
