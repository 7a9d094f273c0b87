#pragma once
// Takes the PAT and PMT packets out of the relayed stream and emits, in their place, a PAT
// listing only the service and a PMT listing only the streams that are sent.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "relaycast/psi_sections.h"
#include "relaycast/section_assembler.h"
#include "relaycast/tuner_record.h"

namespace relaycast {

// State that outlives one builder: kept by the plug-in, shared by every builder it creates.
struct SectionBuilderShared {
  int8_t PatVersionStep = 0;
  bool ConvertAC3 = false;
};

class PsiSectionBuilder {
 public:
  using PacketSink = std::function<void(const uint8_t* packet)>;

  PsiSectionBuilder(const TunerRecord& record, PacketSink sink, SectionBuilderShared& shared);
  ~PsiSectionBuilder();
  PsiSectionBuilder(const PsiSectionBuilder&) = delete;
  PsiSectionBuilder& operator=(const PsiSectionBuilder&) = delete;

  void Allow(uint16_t pid);
  // True when the packet was taken: the caller must not forward it.
  bool Feed(const uint8_t* packet);
  void Reset();

  PacketSink Sink;
  bool AllowChanged = false;
  int LastPmtVersion = -1;
  std::unique_ptr<ProgramAssociationSection> Pat;
  SectionAssembler PatAssembly{0x00};
  uint8_t PatContinuity = 255;
  uint8_t PatVersion = 255;
  std::vector<uint16_t> AllowedPIDs;
  std::unique_ptr<ProgramMapSection> Pmt;
  SectionAssembler PmtAssembly{0x02};
  uint8_t PmtContinuity = 255;
  uint8_t PmtVersion = 0;
  uint16_t PmtPID = 0;
  uint16_t ServiceID = 0;
  bool Passive = false;
  uint8_t PatOutput[kSectionBufferSize] = {};
  uint8_t PmtOutput[kSectionBufferSize] = {};
  TunerRecord Tuner;
  SectionBuilderShared& Shared;

 private:
  void TakePAT(const uint8_t* section, size_t length);
  void TakePMT(const uint8_t* section, size_t length);
  bool EmitPAT(bool changed);
  bool EmitPMT(bool changed);
  void EmitPackets(const uint8_t* output, int count);
};

}  // namespace relaycast
