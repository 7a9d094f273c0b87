/*
 * Parses PAT and PMT sections into objects and writes rebuilt ones out as transport stream
 * packets. Create runs Init and then Parse; Packetize calls Serialize, which puts header and CRC
 * around the subclass's WriteBody, and cuts the result into 188-byte packets. The sections share
 * state through their owner: parsing a PAT stores the PMT PID and the passive flag there, and
 * writing reads the versions, the service and the allowed PIDs from it. The PAT has to be parsed
 * before the PMT, whose Init copies its output PID from the owner.
 */
#include "relaycast/psi_sections.h"

#include <algorithm>
#include <cstring>

#include "relaycast/crc32_mpeg2.h"
#include "relaycast/psi_section_builder.h"

namespace relaycast {
namespace {

constexpr size_t kSyntaxHeader = 8;  // table id .. last section number
constexpr size_t kCrcSize = 4;
constexpr int kBodyTooLarge = -2;

// End of the section's loops: before the CRC, and never past the bytes actually held.
size_t LoopEnd(uint16_t section_length, size_t held) {
  // section_length counts from the byte after itself, hence the 3 header bytes. With
  // section_length 13 and 16 bytes held, the loops end at 12, which leaves a PAT one entry at
  // offsets 8 to 11.
  const size_t claimed = static_cast<size_t>(section_length) + 3;
  const size_t total = std::min(claimed, held);
  return total >= kCrcSize ? total - kCrcSize : 0;
}

}  // namespace

bool ProgramStream::HasDescriptor(uint8_t tag) const {
  // Descriptors begin after the 5 bytes of type, PID and ES info length. One that would run past
  // the entry ends the search without a match, even if its tag fits.
  for (size_t d = 5; d + 2 <= Entry.size();) {
    const size_t next = d + 2 + Entry[d + 1];
    if (next > Entry.size()) break;
    if (Entry[d] == tag) return true;
    d = next;
  }
  return false;
}

void BaseSection::Init() {
  TableIdExtension = 0;
  BodyLength = 0;
  TotalLength = 0;
}

void BaseSection::Parse(const uint8_t* data, size_t length) {
  Valid = length >= 3;
  if (!Valid) return;
  TableID = data[0];
  SyntaxIndicator = (data[1] >> 7) & 1;
  // The 5-bit version field cannot yield 255, so this marks a section without the syntax part.
  Version = 255;
  SectionLength = static_cast<uint16_t>(((data[1] & 0x0F) << 8) | data[2]);
  if (SyntaxIndicator) {
    if (length < kSyntaxHeader + kCrcSize) {
      Valid = false;
      return;
    }
    TableIdExtension = static_cast<uint16_t>((data[3] << 8) | data[4]);
    Version = (data[5] >> 1) & 0x1F;
  }
}

int BaseSection::WriteBody(BitStream&) {
  BodyLength = 0;
  return 0;
}

int BaseSection::Serialize() {
  // Cleared first, so that after a failed write a Packetize without rebuild emits no packets.
  TotalLength = 0;
  {
    // The body starts after pointer field, table id and section length; with those and
    // the CRC the section has to fit the packets of the output area.
    BitStream writer(SectionBuffer + 4, kMaxSerializedSection - 4 - kCrcSize);
    const int status = WriteBody(writer);
    if (status < 0) return status;
    writer.Flush();
    if (writer.Overflowed()) return kBodyTooLarge;
  }
  SectionBuffer[0] = 0;
  SectionBuffer[1] = TableID;
  // section_length covers body and CRC: a PAT body of 9 bytes gives 13, and with the flag bits
  // 0xB00D.
  const unsigned length_field = static_cast<unsigned>(BodyLength + 4) | 0xB000u;
  SectionBuffer[2] = static_cast<uint8_t>(length_field >> 8);
  SectionBuffer[3] = static_cast<uint8_t>(length_field);
  // The CRC runs from the table id to the end of the body; the pointer field at index 0 is not
  // part of the section.
  const uint32_t crc = Crc32Mpeg2(SectionBuffer + 1, 3 + static_cast<size_t>(BodyLength));
  uint8_t* out = SectionBuffer + 4 + BodyLength;
  out[0] = static_cast<uint8_t>(crc >> 24);
  out[1] = static_cast<uint8_t>(crc >> 16);
  out[2] = static_cast<uint8_t>(crc >> 8);
  out[3] = static_cast<uint8_t>(crc);
  // Pointer field 1, header 3 and CRC 4 bytes on top of the body.
  TotalLength = BodyLength + 8;
  return 0;
}

// Without rebuild, the bytes of the last Serialize go out again under new continuity counters. A
// negative status leaves the output untouched.
int BaseSection::Packetize(uint8_t* output, bool rebuild) {
  if (rebuild) {
    const int status = Serialize();
    if (status < 0) return status;
  }
  // What the last piece does not cover stays 0xFF, the stuffing value: 200 bytes make pieces of
  // 184 and 16, and 168 stuffing bytes follow.
  std::memset(output, 0xFF, kSectionBufferSize);
  // The counter lives in the owner, so it runs on when a section object is replaced. From its
  // initial 255 the first packet gets 0.
  uint8_t& continuity = OwnerContinuity();
  int packets = 0;
  size_t used = 0;
  uint8_t* out = output;
  while (used < static_cast<size_t>(TotalLength)) {
    const size_t piece = std::min(kPacketPayload, static_cast<size_t>(TotalLength) - used);
    continuity = (continuity + 1) & 0x0F;
    out[0] = 0x47;
    // Only the first packet has the unit start flag, because only it begins with the pointer
    // field.
    out[1] = static_cast<uint8_t>((packets == 0 ? 0x40 : 0x00) | ((OutputPID >> 8) & 0x1F));
    out[2] = static_cast<uint8_t>(OutputPID);
    out[3] = static_cast<uint8_t>(0x10 | continuity);
    std::memcpy(out + 4, SectionBuffer + used, piece);
    out += 4 + piece;
    used += piece;
    ++packets;
  }
  return packets;
}

void ProgramAssociationSection::Init() {
  BaseSection::Init();
  OutputPID = 0;
}

void ProgramAssociationSection::Parse(const uint8_t* data, size_t length) {
  BaseSection::Parse(data, length);
  if (!Valid) return;
  if (!SyntaxIndicator) {
    Valid = false;
    return;
  }
  // A PAT without the service leaves the stream's tables as they are.
  Owner.Passive = true;
  const size_t end = LoopEnd(SectionLength, length);
  for (size_t e = kSyntaxHeader; e + 4 <= end; e += 4) {
    const uint16_t program = static_cast<uint16_t>((data[e] << 8) | data[e + 1]);
    if (program == Owner.ServiceID) {
      Owner.PmtPID = static_cast<uint16_t>(((data[e + 2] & 0x1F) << 8) | data[e + 3]);
      Owner.Passive = false;
      break;
    }
  }
}

int ProgramAssociationSection::WriteBody(BitStream& w) {
  w.PutBits(TableIdExtension, 16);
  w.PutBits(0x3, 2);
  w.PutBits(Owner.PatVersion, 5);
  w.PutBits(1, 1);
  w.PutBits(0, 8);
  w.PutBits(0, 8);
  w.PutBits(Owner.ServiceID, 16);
  w.PutBits(0x7, 3);
  w.PutBits(Owner.PmtPID, 13);
  // Five bytes up to the last section number and four for the single program entry.
  BodyLength = 9;
  return 0;
}

uint8_t& ProgramAssociationSection::OwnerContinuity() { return Owner.PatContinuity; }

void ProgramMapSection::Init() {
  BaseSection::Init();
  Descriptors.clear();
  Streams.clear();
  OutputPID = Owner.PmtPID;
}

void ProgramMapSection::Parse(const uint8_t* data, size_t length) {
  BaseSection::Parse(data, length);
  if (!Valid) return;
  // 8 bytes of syntax header, 2 of PCR PID and 2 of program info length come before the loops.
  if (!SyntaxIndicator || length < 12 + kCrcSize) {
    Valid = false;
    return;
  }
  PcrPID = static_cast<uint16_t>(((data[8] & 0x1F) << 8) | data[9]);
  const size_t end = LoopEnd(SectionLength, length);
  const size_t info_length = ((data[10] & 0x0F) << 8) | data[11];
  const size_t info_end = std::min(12 + info_length, end);
  for (size_t d = 12; d + 2 <= info_end;) {
    const size_t size = 2u + data[d + 1];
    if (d + size > info_end) break;
    Descriptors.emplace_back(data + d, size);
    d += size;
  }
  // The streams start where the claimed info length ends, for example at 18 when it is 6. A claim
  // beyond the section leaves this loop nothing to read.
  for (size_t s = 12 + info_length; s + 5 <= end;) {
    const size_t size = 5u + (((data[s + 3] & 0x0F) << 8) | data[s + 4]);
    if (s + size > end) break;
    const unsigned pid = ((data[s + 1] & 0x1F) << 8) | data[s + 2];
    if (IsValidPid(pid)) Streams.emplace_back(data + s, size);
    s += size;
  }
}

int ProgramMapSection::WriteBody(BitStream& w) {
  const auto start = w.SavePosition();
  w.PutBits(TableIdExtension, 16);
  w.PutBits(0x3, 2);
  w.PutBits(Owner.PmtVersion, 5);
  w.PutBits(1, 1);
  w.PutBits(0, 8);
  w.PutBits(0, 8);
  w.PutBits(0x7, 3);
  w.PutBits(PcrPID, 13);
  // The length field precedes the descriptors, so their sizes are summed first; it has only 12
  // bits.
  size_t info_length = 0;
  for (const auto& d : Descriptors) info_length += d.Data.size();
  if (info_length > 0x0FFF) return kBodyTooLarge;
  w.PutBits(0xF, 4);
  w.PutBits(static_cast<uint32_t>(info_length), 12);
  for (const auto& d : Descriptors)
    if (!w.PutBytes(d.Data.data(), d.Data.size())) return kBodyTooLarge;

  const TunerRecord& tuner = Owner.Tuner;
  const bool h264 = (tuner.VideoFormat() >> 4) == 1;
  for (auto& stream : Streams) {
    const auto& allowed = Owner.AllowedPIDs;
    if (std::find(allowed.begin(), allowed.end(), stream.PID) == allowed.end()) continue;
    // Private-data video that the tuner marks as H.264 would not be recognised by players.
    if (stream.StreamType == 6 && stream.PID == tuner.VideoPID() && h264) stream.Entry[0] = 0x1B;
    // The replacement is 11 bytes: type 0x81, the same PID, ES info length 6 and a registration
    // descriptor (tag 5, length 4) reading AC-3. The other descriptors of the entry are left out.
    if (Owner.Shared.ConvertAC3 && stream.StreamType == 6 && stream.HasDescriptor(0x6A)) {
      const uint8_t converted[11] = {0x81, stream.Entry[1], stream.Entry[2], 0xF0, 0x06, 0x05, 0x04, 'A', 'C', '-', '3'};
      if (!w.PutBytes(converted, sizeof converted)) return kBodyTooLarge;
    } else if (!w.PutBytes(stream.Entry.data(), stream.Entry.size())) {
      return kBodyTooLarge;
    }
  }
  w.Flush();
  // Measured rather than computed, since the size depends on which streams were kept or converted.
  BodyLength = static_cast<int>(w.BitsSince(start) / 8);
  return 0;
}

uint8_t& ProgramMapSection::OwnerContinuity() { return Owner.PmtContinuity; }

}  // namespace relaycast
