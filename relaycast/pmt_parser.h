#pragma once
// Follows the PAT and the current service's PMT and lists the service's audio streams,
// so the writer can request them from the host. Only reads packets.
#include <cstdint>

#include "relaycast/section_assembler.h"
#include "relaycast/tuner_record.h"

namespace relaycast {

class PmtParser {
 public:
  static constexpr int kMaxAudio = 24;

  PmtParser() { Reset(); }
  void Init(const TunerRecord& record);
  void Reset();
  // True when this packet completed a new version of the service's PMT.
  bool Feed(const uint8_t* packet);

  uint16_t AudioPIDs[kMaxAudio] = {};
  int AudioCount = 0;
  uint16_t ServiceID = 0;
  uint16_t PmtPID = 0;
  uint16_t TransportStreamID = 0;  // 0 until a PAT is accepted
  int LastPatVersion = -1;
  int LastPmtVersion = -1;
  SectionAssembler PatAssembly{0x00};
  SectionAssembler PmtAssembly{0x02};
  uint16_t TsFilter = 0;  // 0 accepts any transport stream

 private:
  void TakePAT(const uint8_t* section, size_t length);
  bool TakePMT(const uint8_t* section, size_t length);
  void AddAudio(uint16_t pid);
};

}  // namespace relaycast
