/*
 * Finds the audio PIDs of one service by following the PAT to its PMT. Init names the service,
 * Feed hands packets to the assembler for their PID, TakePAT keeps PmtPID current, and TakePMT
 * rebuilds the audio list. A PMT counts only after a PAT has set TransportStreamID.
 */
#include "relaycast/pmt_parser.h"

#include <algorithm>
#include <iterator>

namespace relaycast {
namespace {

// Gate for the entries TakePMT looks into. Of these, 3, 4, 15 and 17 count as audio by type alone,
// while 6 and 129 also need a matching descriptor.
bool IsExaminedStreamType(uint8_t type) {
  switch (type) {
    case 1: case 2: case 3: case 4: case 5: case 6: case 11: case 15: case 17: case 27: case 129:
      return true;
    default:
      return false;
  }
}

}  // namespace

void PmtParser::Init(const TunerRecord& record) {
  // Has to come first, since it zeroes ServiceID and PmtPID. It leaves TsFilter alone, so the
  // filter also survives the Reset in TakePAT.
  Reset();
  ServiceID = record.ServiceID();
  PmtPID = record.PmtPID();
  TsFilter = record.TransportStreamID();
}

void PmtParser::Reset() {
  std::fill(std::begin(AudioPIDs), std::end(AudioPIDs), 0);
  AudioCount = 0;
  ServiceID = 0;
  PmtPID = 0;
  TransportStreamID = 0;
  LastPatVersion = -1;
  LastPmtVersion = -1;
}

bool PmtParser::Feed(const uint8_t* packet) {
  const unsigned pid = PacketPid(packet);
  // PID 0 is tested first, so a PmtPID of 0 never draws PAT packets into the PMT assembler.
  SectionAssembler* assembler;
  if (pid == 0)
    assembler = &PatAssembly;
  else if (pid == PmtPID)
    assembler = &PmtAssembly;
  else
    return false;
  bool taken = false;
  assembler->Push(packet, [&](const uint8_t* section, size_t length) {
    if (section[0] == 0x00)
      TakePAT(section, length);
    else if (TakePMT(section, length))
      taken = true;
  });
  return taken;
}

void PmtParser::TakePAT(const uint8_t* s, size_t length) {
  if (length < kMinSyntaxSection) return;  // the version byte would not be this section's
  const int version = SectionVersion(s);
  if (version == LastPatVersion) return;
  LastPatVersion = version;
  if (length < kMinSyntaxSection + 4) return;  // no program entry
  const size_t entries = (length - kMinSyntaxSection) / 4;
  const uint16_t ts_id = TableIdExtension(s);
  // After a new PAT the next PMT is read again even if its version is unchanged.
  LastPmtVersion = -1;
  if (TsFilter != 0 && ts_id != TsFilter) {
    // Forgets the foreign PAT's version, so that a wanted PAT with the same number is not skipped
    // as a repeat.
    LastPatVersion = -1;
    return;
  }
  TransportStreamID = ts_id;
  for (size_t i = 0; i < entries; ++i) {
    const uint8_t* e = s + 8 + 4 * i;
    const uint16_t program = static_cast<uint16_t>((e[0] << 8) | e[1]);
    if (program != ServiceID) continue;
    const uint16_t pid = static_cast<uint16_t>(((e[2] & 0x1F) << 8) | e[3]);
    if (program != 0 && IsValidPid(pid) && pid != PmtPID) {
      // The PMT has moved to another PID. Reset also clears TransportStreamID and LastPatVersion,
      // so the next PAT is read in full and sets the stream id again before a PMT is taken.
      Reset();
      ServiceID = program;
      PmtPID = pid;
    }
    break;
  }
}

bool PmtParser::TakePMT(const uint8_t* s, size_t length) {
  if (length < kMinSyntaxSection + 4) return false;  // no room for the PCR PID and program info length
  const uint16_t program = TableIdExtension(s);
  const int version = SectionVersion(s);
  // A repeated version returns before AudioCount is cleared, so the list stays as it was.
  if (!CurrentNext(s) || program != ServiceID || TransportStreamID == 0 || version == LastPmtVersion) return false;
  LastPmtVersion = version;
  AudioCount = 0;

  const size_t end = length - 4;  // the CRC
  // The first stream entry follows 12 fixed bytes and the program descriptors: bytes 0xF0 0x06
  // give a length of 6, so it starts at 18.
  size_t pos = 12 + (((s[10] & 0x0F) << 8) | s[11]);
  while (pos + 5 <= end) {
    const uint8_t type = s[pos];
    const uint16_t pid = static_cast<uint16_t>(((s[pos + 1] & 0x1F) << 8) | s[pos + 2]);
    const size_t es_length = ((s[pos + 3] & 0x0F) << 8) | s[pos + 4];
    // Capped at the CRC, so an oversized es_length cannot lead the descriptor loop past the
    // section's entries; the outer loop then ends.
    const size_t descriptors_end = std::min(pos + 5 + es_length, end);
    if (IsExaminedStreamType(type) && IsValidPid(PmtPID)) {
      if (type == 3 || type == 4 || type == 15 || type == 17) AddAudio(pid);
      for (size_t d = pos + 5; d + 2 <= descriptors_end;) {
        const uint8_t tag = s[d];
        const size_t dlen = s[d + 1];
        if (d + 2 + dlen > descriptors_end) break;
        if (type == 6 && tag == 0x6A) AddAudio(pid);
        // The length test comes before the letters, so all four are read from inside this
        // descriptor.
        if (type == 0x81 && tag == 0x05 && dlen >= 4 && s[d + 2] == 'A' && s[d + 3] == 'C' && s[d + 4] == '-' &&
            s[d + 5] == '3')
          AddAudio(pid);
        d += 2 + dlen;
      }
    }
    pos += 5 + es_length;
  }
  return true;
}

void PmtParser::AddAudio(uint16_t pid) {
  // PIDs beyond the array's size are dropped; TakePMT still reports the new table.
  if (AudioCount >= kMaxAudio) return;
  AudioPIDs[AudioCount++] = pid;
}

}  // namespace relaycast
