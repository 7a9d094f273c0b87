#pragma once
// Hand-built PSI sections and transport stream packets for the relay tests, and an
// independent decoder (libdvbpsi) for what the builder emits.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace relaytest {

using Packet = std::array<uint8_t, 188>;
using Bytes = std::vector<uint8_t>;

struct ProgramEntry {
  uint16_t number;
  uint16_t pid;
};
struct StreamEntry {
  uint8_t type;
  uint16_t pid;
  Bytes descriptors;
};

Bytes PatSection(uint16_t ts_id, uint8_t version, const std::vector<ProgramEntry>& programs, bool current = true);
Bytes PmtSection(uint16_t program, uint8_t version, uint16_t pcr_pid, const Bytes& program_info,
                 const std::vector<StreamEntry>& streams, bool current = true);
// Writes the CRC of a section anew, after a test has edited its bytes (a section of at least
// four bytes whose last four are the CRC).
void RefreshCrc(Bytes& section);
// Splits a section into packets (pointer field 0, 0xFF stuffing), counting `cc` on.
std::vector<Packet> Packetize(const Bytes& section, uint16_t pid, uint8_t& cc);
// Lays sections back to back into packets, as a multiplexer does: a packet in which a section
// begins has the payload unit start bit and a pointer field to that beginning; the rest of the
// last packet is stuffing.
std::vector<Packet> PacketizeBackToBack(const std::vector<Bytes>& sections, uint16_t pid, uint8_t& cc);
Packet PayloadPacket(uint16_t pid, uint8_t cc, uint8_t fill = 0xAA);

Bytes Ac3Descriptor();
Bytes LanguageDescriptor(const char* code);
Bytes RegistrationDescriptor(const char* id);

// What libdvbpsi decoded from a packet stream; its CRC and continuity checks count as errors.
struct DecodedPat {
  uint16_t ts_id = 0;
  int version = -1;
  std::vector<ProgramEntry> programs;
};
struct DecodedStream {
  uint8_t type;
  uint16_t pid;
  Bytes descriptors;  // tag, length, body, in order
};
struct DecodedPmt {
  uint16_t program = 0;
  int version = -1;
  uint16_t pcr_pid = 0;
  Bytes program_info;
  std::vector<DecodedStream> streams;
};

class PsiDecoder {
 public:
  explicit PsiDecoder(uint16_t program_number);
  ~PsiDecoder();
  PsiDecoder(const PsiDecoder&) = delete;
  PsiDecoder& operator=(const PsiDecoder&) = delete;

  // Feeds packets of PID 0 to the PAT decoder and those of `pmt_pid` to the PMT decoder.
  void Push(const uint8_t* packet, uint16_t pmt_pid);

  std::vector<DecodedPat> pats;
  std::vector<DecodedPmt> pmts;
  std::vector<std::string> errors;

 private:
  struct Handles;
  Handles* handles_;
};

}  // namespace relaytest
