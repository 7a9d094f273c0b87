#include "relaycast/psi_section_builder.h"

#include <algorithm>

namespace relaycast {
namespace {

// Sections longer than the buffer never complete.
constexpr size_t kUnknownLength = 4096;

}  // namespace

PsiSectionBuilder::PsiSectionBuilder(const TunerRecord& record, PacketSink sink, SectionBuilderShared& shared)
    : Sink(std::move(sink)), PmtPID(record.PmtPID()), ServiceID(record.ServiceID()), Tuner(record), Shared(shared) {
  Reset();
}

PsiSectionBuilder::~PsiSectionBuilder() { Reset(); }

void PsiSectionBuilder::Reset() {
  for (SectionAssembly* b : {&PatAssembly, &PmtAssembly}) {
    b->count = 0;
    b->collecting = false;
  }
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
  if (std::find(AllowedPIDs.begin(), AllowedPIDs.end(), pid) != AllowedPIDs.end()) return;
  AllowedPIDs.push_back(pid);
  AllowChanged = true;
}

bool PsiSectionBuilder::Feed(const uint8_t* packet) {
  if (Passive || packet[0] != 0x47 || (packet[1] & 0x80)) return false;
  size_t pos = PayloadOffset(packet);
  if (pos == 0) return false;
  const unsigned pid = PacketPid(packet);
  SectionAssembly* buffer;
  if (pid == 0)
    buffer = &PatAssembly;
  else if (pid == PmtPID)
    buffer = &PmtAssembly;
  else
    return false;

  // From here on the packet is ours: the stream carries rebuilt tables instead.
  if (pos >= kPacketSize) {
    buffer->collecting = false;
    return true;
  }
  const uint8_t cc = ContinuityCounter(packet);
  if (PayloadUnitStart(packet)) {
    const size_t pointer = packet[pos++];
    if (pointer > 0) {
      if (buffer->collecting && buffer->counter == ((cc - 1) & 0x0F))
        Append(*buffer, packet + pos, std::min(pointer, kPacketSize - pos));
      pos += pointer;
      if (pos >= kPacketSize) {
        buffer->collecting = false;
        return true;
      }
    }
    buffer->count = 0;
    buffer->counter = cc;
    buffer->collecting = true;
    Append(*buffer, packet + pos, kPacketSize - pos);
    return true;
  }
  if (!buffer->collecting || cc == buffer->counter) return true;
  buffer->counter = (buffer->counter + 1) & 0x0F;
  if (buffer->counter != cc) {
    buffer->collecting = false;
    return true;
  }
  Append(*buffer, packet + pos, kPacketSize - pos);
  return true;
}

void PsiSectionBuilder::Append(SectionAssembly& buffer, const uint8_t* bytes, size_t n) {
  buffer.Add(bytes, n);
  const size_t length = buffer.ExpectedLength(kUnknownLength, kUnknownLength);
  if (!buffer.collecting || buffer.count < length) return;
  // Only a current section (or one without syntax part) counts.
  if ((buffer.data[5] & 0x01) || !(buffer.data[1] & 0x80)) {
    const uint8_t table_id = buffer.data[0];
    if (table_id == 0) {
      bool changed = false;
      if (!Pat || Pat->Version != ((buffer.data[5] >> 1) & 0x1F)) {
        auto section = BaseSection::Create<ProgramAssociationSection>(*this, length, buffer.data);
        if (section->Valid) {
          Pat = std::move(section);
          changed = true;
        }
      }
      EmitPAT(changed);
    } else if (table_id == 2) {
      auto section = BaseSection::Create<ProgramMapSection>(*this, length, buffer.data);
      if (section->Valid && section->TableIdExtension == ServiceID) {
        if (section->Version == LastPmtVersion) {
          EmitPMT(false);
        } else {
          if (Pmt) AllowChanged = true;
          LastPmtVersion = section->Version;
          Pmt = std::move(section);
          EmitPMT(true);
        }
      }
    }
  }
  buffer.collecting = false;
}

bool PsiSectionBuilder::EmitPAT(bool changed) {
  if (!Sink || !Pat || Passive) return false;
  if (PatContinuity == 255) PatContinuity = PatAssembly.counter;
  if (PatVersion == 255) PatVersion = Pat->Version;
  if (changed) {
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
    if (PmtVersion > 30) PmtVersion = 0;
  }
  const int count = Pmt->Packetize(PmtOutput, changed || AllowChanged);
  AllowChanged = false;
  EmitPackets(PmtOutput, count);
  return true;
}

void PsiSectionBuilder::EmitPackets(const uint8_t* output, int count) {
  for (int i = 0; i < count; ++i) Sink(output + static_cast<size_t>(i) * kPacketSize);
}

}  // namespace relaycast
