/*
 * Builds PAT and PMT sections byte by byte, cuts them into 188-byte transport packets, and decodes
 * packets again through libdvbpsi so that tests can compare both ends. A section is filled first
 * and sealed last, since its length and CRC depend on all bytes before them. The packet builders
 * take the continuity counter by reference, so a caller keeps one per PID across calls. On the
 * decoding side, library callbacks append to the vectors of the PsiDecoder that was registered
 * with them.
 */
#include "tests/relaycast/ts_fixture.h"

#include <dvbpsi/dvbpsi.h>
#include <dvbpsi/descriptor.h>
#include <dvbpsi/pat.h>
#include <dvbpsi/pmt.h>
#include <dvbpsi/psi.h>

#include <algorithm>
#include <cstring>

namespace relaytest {
namespace {

// A bitwise CRC, independent of the table-driven one under test.
uint32_t BitwiseCrc(const uint8_t* data, size_t n) {
  // Starts from all ones, takes the top bit first and does no final inversion, as MPEG-2 sections
  // require. Run over a section with its CRC appended, the result is 0.
  uint32_t crc = 0xFFFFFFFF;
  for (size_t i = 0; i < n; ++i) {
    crc ^= static_cast<uint32_t>(data[i]) << 24;
    for (int b = 0; b < 8; ++b) crc = (crc & 0x80000000) ? (crc << 1) ^ 0x04C11DB7 : crc << 1;
  }
  return crc;
}

void FinishSection(Bytes& s) {
  // The length counts what follows its own field: minus the 3 bytes up to there, plus the 4 of the
  // CRC still to come. A PAT with one program has 12 bytes here, giving 13, stored as 0xB0 0x0D.
  // It must be written before the CRC is taken, which covers it.
  const size_t length = s.size() - 3 + 4;
  s[1] = static_cast<uint8_t>(0xB0 | ((length >> 8) & 0x0F));
  s[2] = static_cast<uint8_t>(length);
  const uint32_t crc = BitwiseCrc(s.data(), s.size());
  for (int shift = 24; shift >= 0; shift -= 8) s.push_back(static_cast<uint8_t>(crc >> shift));
}

void PutWord(Bytes& s, uint16_t v) {
  s.push_back(static_cast<uint8_t>(v >> 8));
  s.push_back(static_cast<uint8_t>(v));
}

}  // namespace

// Leaves the length field alone, so an edit that adds or removes bytes yields a valid CRC over a
// length that no longer fits.
void RefreshCrc(Bytes& section) {
  const size_t body = section.size() - 4;
  const uint32_t crc = BitwiseCrc(section.data(), body);
  for (int i = 0; i < 4; ++i) section[body + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
}

Bytes PatSection(uint16_t ts_id, uint8_t version, const std::vector<ProgramEntry>& programs, bool current) {
  Bytes s{0x00, 0, 0};
  PutWord(s, ts_id);
  // Version sits in five bits between two reserved ones and the current flag: version 3, current,
  // gives 0xC7. Version 32 would fall onto a reserved bit that is already set and read as 0.
  s.push_back(static_cast<uint8_t>(0xC0 | (version << 1) | (current ? 1 : 0)));
  s.push_back(0);
  s.push_back(0);
  for (const auto& p : programs) {
    PutWord(s, p.number);
    // A PID has 13 bits below three reserved ones, so 0x100 is stored as 0xE1 0x00.
    PutWord(s, static_cast<uint16_t>(0xE000 | p.pid));
  }
  FinishSection(s);
  return s;
}

Bytes PmtSection(uint16_t program, uint8_t version, uint16_t pcr_pid, const Bytes& program_info,
                 const std::vector<StreamEntry>& streams, bool current) {
  Bytes s{0x02, 0, 0};
  PutWord(s, program);
  s.push_back(static_cast<uint8_t>(0xC0 | (version << 1) | (current ? 1 : 0)));
  s.push_back(0);
  s.push_back(0);
  PutWord(s, static_cast<uint16_t>(0xE000 | pcr_pid));
  PutWord(s, static_cast<uint16_t>(0xF000 | program_info.size()));
  s.insert(s.end(), program_info.begin(), program_info.end());
  for (const auto& e : streams) {
    s.push_back(e.type);
    PutWord(s, static_cast<uint16_t>(0xE000 | e.pid));
    PutWord(s, static_cast<uint16_t>(0xF000 | e.descriptors.size()));
    s.insert(s.end(), e.descriptors.begin(), e.descriptors.end());
  }
  FinishSection(s);
  return s;
}

// The pointer field takes one byte of the first packet: a section of 183 bytes fills one packet,
// one of 184 needs a second.
std::vector<Packet> Packetize(const Bytes& section, uint16_t pid, uint8_t& cc) {
  Bytes payload{0x00};
  payload.insert(payload.end(), section.begin(), section.end());
  std::vector<Packet> packets;
  for (size_t at = 0; at < payload.size(); at += 184) {
    Packet p;
    p.fill(0xFF);
    p[0] = 0x47;
    p[1] = static_cast<uint8_t>((at == 0 ? 0x40 : 0) | (pid >> 8));
    p[2] = static_cast<uint8_t>(pid);
    // The counter is not masked here, so it must come in below 16; the next line keeps it there.
    p[3] = static_cast<uint8_t>(0x10 | cc);
    cc = (cc + 1) & 0x0F;
    const size_t n = std::min<size_t>(184, payload.size() - at);
    std::memcpy(p.data() + 4, payload.data() + at, n);
    packets.push_back(p);
  }
  return packets;
}

std::vector<Packet> PacketizeBackToBack(const std::vector<Bytes>& sections, uint16_t pid, uint8_t& cc) {
  Bytes stream;
  std::vector<size_t> starts;
  for (const auto& s : sections) {
    starts.push_back(stream.size());
    stream.insert(stream.end(), s.begin(), s.end());
  }
  std::vector<Packet> packets;
  for (size_t at = 0; at < stream.size();) {
    Packet p;
    p.fill(0xFF);
    p[0] = 0x47;
    p[1] = static_cast<uint8_t>(pid >> 8);
    p[2] = static_cast<uint8_t>(pid);
    p[3] = static_cast<uint8_t>(0x10 | cc);
    cc = (cc + 1) & 0x0F;
    // The first section beginning at or after this packet's data. With sections of 200 and 100
    // bytes, the first packet carries 183 bytes; the second then finds the start at 200 and gets
    // pointer 17, the tail of the first section to skip.
    const auto start = std::lower_bound(starts.begin(), starts.end(), at);
    size_t payload = 4, room = 184;
    if (start != starts.end() && *start < at + 183) {
      p[1] |= 0x40;
      p[4] = static_cast<uint8_t>(*start - at);
      payload = 5;
      room = 183;
    }
    const size_t n = std::min(room, stream.size() - at);
    std::memcpy(p.data() + payload, stream.data() + at, n);
    at += n;
    packets.push_back(p);
  }
  return packets;
}

// The counter is masked, so callers may pass a running number. The PID is not: above 0x1FFF it
// would set the header flags. The unit start bit stays clear.
Packet PayloadPacket(uint16_t pid, uint8_t cc, uint8_t fill) {
  Packet p;
  p.fill(fill);
  p[0] = 0x47;
  p[1] = static_cast<uint8_t>(pid >> 8);
  p[2] = static_cast<uint8_t>(pid);
  p[3] = static_cast<uint8_t>(0x10 | (cc & 0x0F));
  return p;
}

Bytes Ac3Descriptor() { return {0x6A, 0x01, 0x00}; }
Bytes LanguageDescriptor(const char* code) { return {0x0A, 0x04, uint8_t(code[0]), uint8_t(code[1]), uint8_t(code[2]), 0x00}; }
// Reads four characters without looking for a terminator, so the string must have at least that
// many.
Bytes RegistrationDescriptor(const char* id) { return {0x05, 0x04, uint8_t(id[0]), uint8_t(id[1]), uint8_t(id[2]), uint8_t(id[3])}; }

struct PsiDecoder::Handles {
  dvbpsi_t* pat = nullptr;
  dvbpsi_t* pmt = nullptr;
};

namespace {

// The user pointer in the handle leads back to the decoder; the constructor sets it before any
// packet is pushed.
void OnMessage(dvbpsi_t* handle, const dvbpsi_msg_level_t level, const char* msg) {
  if (level != DVBPSI_MSG_ERROR && level != DVBPSI_MSG_WARN) return;
  static_cast<PsiDecoder*>(handle->p_sys)->errors.emplace_back(msg);
}

Bytes Descriptors(dvbpsi_descriptor_t* d) {
  Bytes out;
  for (; d; d = d->p_next) {
    out.push_back(d->i_tag);
    out.push_back(d->i_length);
    out.insert(out.end(), d->p_data, d->p_data + d->i_length);
  }
  return out;
}

// The callback owns the table libdvbpsi hands over, so everything is copied out before it is
// deleted.
void OnPat(void* data, dvbpsi_pat_t* pat) {
  DecodedPat d;
  d.ts_id = pat->i_ts_id;
  d.version = pat->i_version;
  for (auto* p = pat->p_first_program; p; p = p->p_next) d.programs.push_back({p->i_number, p->i_pid});
  static_cast<PsiDecoder*>(data)->pats.push_back(d);
  dvbpsi_pat_delete(pat);
}

void OnPmt(void* data, dvbpsi_pmt_t* pmt) {
  DecodedPmt d;
  d.program = pmt->i_program_number;
  d.version = pmt->i_version;
  d.pcr_pid = pmt->i_pcr_pid;
  d.program_info = Descriptors(pmt->p_first_descriptor);
  for (auto* es = pmt->p_first_es; es; es = es->p_next) d.streams.push_back({es->i_type, es->i_pid, Descriptors(es->p_first_descriptor)});
  static_cast<PsiDecoder*>(data)->pmts.push_back(d);
  dvbpsi_pmt_delete(pmt);
}

}  // namespace

// Both handles keep the address of this object for their callbacks, which is why it must not be
// copied or moved.
PsiDecoder::PsiDecoder(uint16_t program_number) : handles_(new Handles) {
  handles_->pat = dvbpsi_new(&OnMessage, DVBPSI_MSG_WARN);
  handles_->pat->p_sys = this;
  dvbpsi_pat_attach(handles_->pat, &OnPat, this);
  handles_->pmt = dvbpsi_new(&OnMessage, DVBPSI_MSG_WARN);
  handles_->pmt->p_sys = this;
  dvbpsi_pmt_attach(handles_->pmt, program_number, &OnPmt, this);
}

PsiDecoder::~PsiDecoder() {
  // A table decoder has to be detached before its handle is deleted.
  dvbpsi_pat_detach(handles_->pat);
  dvbpsi_delete(handles_->pat);
  dvbpsi_pmt_detach(handles_->pmt);
  dvbpsi_delete(handles_->pmt);
  delete handles_;
}

void PsiDecoder::Push(const uint8_t* packet, uint16_t pmt_pid) {
  const uint16_t pid = static_cast<uint16_t>(((packet[1] & 0x1F) << 8) | packet[2]);
  std::vector<uint8_t> copy(packet, packet + 188);
  // One handle per PID, because libdvbpsi follows the continuity counter of a single PID in each.
  // Callbacks run inside the push, so results are in the vectors when it returns.
  if (pid == 0) dvbpsi_packet_push(handles_->pat, copy.data());
  if (pid == pmt_pid) dvbpsi_packet_push(handles_->pmt, copy.data());
}

}  // namespace relaytest
