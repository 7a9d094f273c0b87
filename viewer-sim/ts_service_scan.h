#pragma once
// Reads a service's PAT entry and PMT from the start of a transport stream file, so the
// plug-in host can hand its plug-ins a tuner record that matches the file.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace sim {

struct ScannedStream {
  uint8_t type = 0;
  uint16_t pid = 0;
};

struct ScannedService {
  uint16_t transportStreamID = 0;
  uint16_t pmtPID = 0;
  uint16_t pcrPID = 0;
  std::vector<ScannedStream> streams;
};

// Looks at the first few megabytes only; nullopt when the file cannot be read or does not
// carry the service's PAT entry and PMT there.
std::optional<ScannedService> ScanService(const std::filesystem::path& tsFile, uint16_t serviceID);

// The same, over packets already in memory (whole 188-byte packets).
std::optional<ScannedService> ScanService(const uint8_t* packets, size_t size, uint16_t serviceID);

bool IsVideoStreamType(uint8_t type);
bool IsAudioStreamType(uint8_t type);

}  // namespace sim
