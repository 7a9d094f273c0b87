/*
 * Finds a service's PMT PID, clock PID and streams near the start of a transport stream. The file
 * overload reads up to 4 MiB and passes it to the in-memory one, which goes through the packets
 * once. A SectionReader on PID 0 first gathers the PAT; when that names the service, a second
 * reader gathers the PMT from the packets that follow.
 */
#include "viewer-sim/ts_service_scan.h"

#include <fstream>

namespace sim {
namespace {

constexpr size_t kPacket = 188;
constexpr size_t kScanBytes = 4 * 1024 * 1024;

// Collects the first complete section that starts on `pid`; every length is checked.
class SectionReader {
 public:
  explicit SectionReader(uint16_t pid) : pid_(pid) {}
  uint16_t Pid() const { return pid_; }
  bool Done() const { return done_; }
  const std::vector<uint8_t>& Section() const { return data_; }

  void Push(const uint8_t* p) {
    if (done_ || p[0] != 0x47 || ((((p[1] & 0x1F) << 8) | p[2]) != pid_)) return;
    const unsigned afc = (p[3] >> 4) & 3;
    // The low bit says whether there is a payload; packets with only an adaptation field add
    // nothing.
    if (!(afc & 1)) return;
    size_t pos = 4;
    // Skips the length byte and the field it measures: a length of 7 puts the payload at byte 12.
    if (afc == 3) pos += 1 + p[4];
    if (pos >= kPacket) return;
    if (p[1] & 0x40) {
      // The pointer gives the number of bytes before the new section starts; they are skipped.
      const size_t pointer = p[pos++];
      pos += pointer;
      if (pos >= kPacket) return;
      data_.assign(p + pos, p + kPacket);
      started_ = true;
    } else if (started_) {
      data_.insert(data_.end(), p + pos, p + kPacket);
    }
    if (started_ && data_.size() >= 3) {
      // The 12-bit length leaves out the three bytes up to and including itself: 0xB0 0x0D means
      // 13 + 3 = 16 bytes.
      const size_t length = (((data_[1] & 0x0F) << 8) | data_[2]) + 3u;
      if (data_.size() >= length) {
        // Drops whatever follows the section in its last packet.
        data_.resize(length);
        done_ = true;
      }
    }
  }

 private:
  uint16_t pid_;
  bool started_ = false;
  bool done_ = false;
  std::vector<uint8_t> data_;
};

}  // namespace

bool IsVideoStreamType(uint8_t type) { return type == 0x01 || type == 0x02 || type == 0x10 || type == 0x1B || type == 0x24; }
bool IsAudioStreamType(uint8_t type) { return type == 0x03 || type == 0x04 || type == 0x0F || type == 0x11 || type == 0x81; }

std::optional<ScannedService> ScanService(const uint8_t* packets, size_t size, uint16_t serviceID) {
  ScannedService service;
  SectionReader pat(0);
  std::optional<SectionReader> pmt;
  for (size_t at = 0; at + kPacket <= size; at += kPacket) {
    const uint8_t* p = packets + at;
    if (!pmt) {
      pat.Push(p);
      if (!pat.Done()) continue;
      const auto& s = pat.Section();
      if (s.size() < 12 || s[0] != 0x00) return std::nullopt;
      service.transportStreamID = static_cast<uint16_t>((s[3] << 8) | s[4]);
      // Entries run from byte 8 up to the four CRC bytes, so a 16-byte section holds one. The size
      // check above keeps the subtraction from wrapping.
      for (size_t e = 8; e + 4 <= s.size() - 4; e += 4) {
        if (((s[e] << 8) | s[e + 1]) == serviceID) service.pmtPID = static_cast<uint16_t>(((s[e + 2] & 0x1F) << 8) | s[e + 3]);
      }
      // PID 0 belongs to the PAT, so 0 can serve as "service not listed".
      if (!service.pmtPID) return std::nullopt;
      pmt.emplace(service.pmtPID);
      continue;
    }
    pmt->Push(p);
    if (!pmt->Done()) continue;
    const auto& s = pmt->Section();
    if (s.size() < 16 || s[0] != 0x02 || ((s[3] << 8) | s[4]) != serviceID) {
      pmt.emplace(service.pmtPID);  // another programme's section on the same PID: wait for ours
      continue;
    }
    service.pcrPID = static_cast<uint16_t>(((s[8] & 0x1F) << 8) | s[9]);
    const size_t end = s.size() - 4;
    // Streams follow the programme descriptors: with 6 bytes of those, the first stream is at 18.
    size_t pos = 12 + (((s[10] & 0x0F) << 8) | s[11]);
    while (pos + 5 <= end) {
      service.streams.push_back({s[pos], static_cast<uint16_t>(((s[pos + 1] & 0x1F) << 8) | s[pos + 2])});
      // Each entry is five bytes plus its descriptors. A length that leads past the end just ends
      // the loop.
      pos += 5 + (((s[pos + 3] & 0x0F) << 8) | s[pos + 4]);
    }
    return service;
  }
  return std::nullopt;
}

std::optional<ScannedService> ScanService(const std::filesystem::path& tsFile, uint16_t serviceID) {
  std::ifstream in(tsFile, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<uint8_t> head(kScanBytes);
  in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
  // A file shorter than the buffer is normal; only the bytes really read are scanned.
  head.resize(static_cast<size_t>(in.gcount()));
  return ScanService(head.data(), head.size(), serviceID);
}

}  // namespace sim
