/*
 * Takes a service's PAT and PMT packets out of the stream and sends rebuilt ones to Sink. Feed
 * collects sections by PID, TakePAT and TakePMT parse them and keep the last good table, and the
 * Emit methods set version and continuity before sending. Output happens inside Feed, whenever a
 * usable section completes, so repeats follow the rhythm of the source.
 */
#include "relaycast/psi_section_builder.h"

#include <algorithm>

namespace relaycast {

PsiSectionBuilder::PsiSectionBuilder(const TunerRecord& record, PacketSink sink, SectionBuilderShared& shared)
    : Sink(std::move(sink)), PmtPID(record.PmtPID()), ServiceID(record.ServiceID()), Tuner(record), Shared(shared) {
  Reset();
}

PsiSectionBuilder::~PsiSectionBuilder() { Reset(); }

// Leaves AllowedPIDs and AllowChanged as they are. The 255 values mean "not set yet"; the first
// emission replaces them with the source's own counter and version.
void PsiSectionBuilder::Reset() {
  PatAssembly.Reset();
  PmtAssembly.Reset();
  PatContinuity = 255;
  PmtContinuity = 255;
  PmtVersion = 0;
  LastPmtVersion = -1;
  Passive = false;
  Pmt.reset();
  Pat.reset();
  PatVersion = 255;
}

void PsiSectionBuilder::Allow(uint16_t pid) {
  // Only a PID that is new sets AllowChanged, so allowing one twice does not raise the PMT version
  // again.
  if (std::find(AllowedPIDs.begin(), AllowedPIDs.end(), pid) != AllowedPIDs.end()) return;
  AllowedPIDs.push_back(pid);
  AllowChanged = true;
}

bool PsiSectionBuilder::Feed(const uint8_t* packet) {
  // False leaves the packet to the caller; this includes damaged packets and those without
  // payload, even on the table PIDs.
  if (Passive || packet[0] != kSyncByte || TransportError(packet) || PayloadOffset(packet) == 0) return false;
  const unsigned pid = PacketPid(packet);
  if (pid == 0)
    PatAssembly.Push(packet, [this](const uint8_t* section, size_t length) { TakePAT(section, length); });
  else if (pid == PmtPID)
    PmtAssembly.Push(packet, [this](const uint8_t* section, size_t length) { TakePMT(section, length); });
  else
    return false;
  // The packet is ours: the stream carries rebuilt tables instead.
  return true;
}

void PsiSectionBuilder::TakePAT(const uint8_t* section, size_t length) {
  if (length < kMinSyntaxSection || !CurrentNext(section)) return;
  bool changed = false;
  if (!Pat || Pat->Version != SectionVersion(section)) {
    // Parsed into a temporary, so an invalid section leaves the previous Pat in place, and that
    // one is sent again.
    auto parsed = BaseSection::Create<ProgramAssociationSection>(*this, length, section);
    if (parsed->Valid) {
      Pat = std::move(parsed);
      changed = true;
    }
  }
  EmitPAT(changed);
}

void PsiSectionBuilder::TakePMT(const uint8_t* section, size_t length) {
  if (length < kMinSyntaxSection || !CurrentNext(section)) return;
  auto parsed = BaseSection::Create<ProgramMapSection>(*this, length, section);
  if (!parsed->Valid || parsed->TableIdExtension != ServiceID) return;
  if (parsed->Version == LastPmtVersion) {
    EmitPMT(false);
    return;
  }
  // Replacing a table makes EmitPMT raise the outgoing version; the first PMT replaces nothing and
  // leaves the flag alone.
  if (Pmt) AllowChanged = true;
  LastPmtVersion = parsed->Version;
  Pmt = std::move(parsed);
  EmitPMT(true);
}

bool PsiSectionBuilder::EmitPAT(bool changed) {
  if (!Sink || !Pat || Passive) return false;
  if (PatContinuity == 255) PatContinuity = PatAssembly.counter;
  if (PatVersion == 255) PatVersion = Pat->Version;
  if (changed) {
    // The step grows with each change and is shared beyond this builder. From version 5, a step
    // going from 0 to 1 gives 6, and the next change adds 2 and gives 8.
    Shared.PatVersionStep += 1;
    PatVersion = static_cast<uint8_t>((PatVersion + Shared.PatVersionStep) % 30);
    if (Shared.PatVersionStep > 30) Shared.PatVersionStep = 0;
  }
  EmitPackets(PatOutput, Pat->Packetize(PatOutput, changed));
  return true;
}

bool PsiSectionBuilder::EmitPMT(bool changed) {
  if (!Sink || !Pmt || Passive) return false;
  if (PmtContinuity == 255) PmtContinuity = PmtAssembly.counter;
  if (AllowChanged) {
    PmtVersion += 1;
    // The outgoing version counts from 0 to 30 and then starts over, independent of the source's
    // version.
    if (PmtVersion > 30) PmtVersion = 0;
  }
  const int count = Pmt->Packetize(PmtOutput, changed || AllowChanged);
  // Cleared only after Packetize has used it. The early return above keeps it set, so a pending
  // change waits for the next PMT that is sent.
  AllowChanged = false;
  EmitPackets(PmtOutput, count);
  return true;
}

void PsiSectionBuilder::EmitPackets(const uint8_t* output, int count) {
  for (int i = 0; i < count; ++i) Sink(output + static_cast<size_t>(i) * kPacketSize);
}

}  // namespace relaycast
