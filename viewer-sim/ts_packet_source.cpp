/*
 * Plays a transport stream file in a loop on a worker thread and hands each packet to the
 * callbacks that asked for its PID. Play and Stop store the request, raise generation_ and wait
 * until Run has taken it up; Run loads the file and calls Deliver, which returns once generation_
 * has moved on. The mutex guards the request and the filter table, while the atomic counters let
 * Deliver notice changes without locking for every packet.
 */
#include "viewer-sim/ts_packet_source.h"

#include <fstream>
#include <iostream>

namespace sim {
namespace {

constexpr size_t kPacket = 188;
constexpr double kPcrHz = 27e6;

// The 27 MHz clock reference of a packet that carries one.
bool ReadPcr(const uint8_t* p, uint64_t& pcr) {
  // Needs an adaptation field, at least 7 bytes in it (the flags and six clock bytes), and the
  // flag saying that a clock is present.
  if (!(p[3] & 0x20) || p[4] < 7 || !(p[5] & 0x10)) return false;
  const uint64_t base = (uint64_t{p[6]} << 25) | (uint64_t{p[7]} << 17) | (uint64_t{p[8]} << 9) | (uint64_t{p[9]} << 1) | (p[10] >> 7);
  const uint64_t ext = ((p[10] & 1u) << 8) | p[11];
  // The 33-bit base counts at 90 kHz and the extension at 27 MHz: a base of 90000 gives 27000000,
  // one second.
  pcr = base * 300 + ext;
  return true;
}

}  // namespace

TsPacketSource::TsPacketSource(bool fast) : fast_(fast) { thread_ = std::thread([this] { Run(); }); }

TsPacketSource::~TsPacketSource() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // Deliver watches only the generation, so stopping_ alone would not end a file being played.
    ++generation_;
  }
  changed_.notify_all();
  thread_.join();
}

void TsPacketSource::Play(const std::filesystem::path& tsFile, uint16_t pcrPID) { ChangeTo(tsFile, pcrPID); }

void TsPacketSource::Stop() { ChangeTo({}, 0x1FFF); }

void TsPacketSource::ChangeTo(const std::filesystem::path& tsFile, uint16_t pcrPID) {
  std::unique_lock lock(mutex_);
  file_ = tsFile;
  pcrPID_ = pcrPID;
  const uint64_t target = ++generation_;
  changed_.notify_all();
  // Only the worker sets taken_, so Play and Stop must not be called from a packet callback. The
  // test is "at least" because the worker may go straight to a later request.
  changed_.wait(lock, [&] { return taken_ >= target || stopping_; });
}

void TsPacketSource::AddFilter(RelaycastPacketCallback callback, uint16_t pid) {
  if (!callback || pid > 0x1FFF) return;
  std::lock_guard lock(mutex_);
  // Deliver walks its table without the lock, so a published table is never altered; changes go
  // into a copy that replaces it.
  auto table = std::make_shared<FilterTable>(*filters_);
  Filter* filter = nullptr;
  // One entry per callback, so asking twice for a PID still delivers each packet once.
  for (auto& f : *table)
    if (f.callback == callback) filter = &f;
  if (!filter) filter = &table->emplace_back(Filter{callback, std::vector<bool>(0x2000, false)});
  filter->pids[pid] = true;
  filters_ = std::move(table);
  ++filterVersion_;
}

void TsPacketSource::RemoveFilters(RelaycastPacketCallback callback) {
  std::lock_guard lock(mutex_);
  auto table = std::make_shared<FilterTable>();
  for (const auto& f : *filters_)
    if (f.callback != callback) table->push_back(f);
  filters_ = std::move(table);
  ++filterVersion_;
}

bool TsPacketSource::LoadFile(const std::filesystem::path& file, std::vector<uint8_t>& data) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::cerr << "telarion-sim: cannot read " << file.string() << "\n";
    return false;
  }
  data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  // Cuts off a partial last packet: 400 bytes become 376.
  data.resize(data.size() / kPacket * kPacket);
  // Empty data must not reach Deliver: its endless loop checks for a new generation only while
  // stepping through packets.
  return !data.empty();
}

void TsPacketSource::Run() {
  std::vector<uint8_t> data;
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return stopping_ || generation_ != taken_; });
    if (stopping_) return;
    // From here on nothing of what played before is delivered.
    const uint64_t generation = taken_ = generation_;
    const auto file = file_;
    const uint16_t pcrPID = pcrPID_;
    changed_.notify_all();
    // Loading and delivery run unlocked so that requests can come in meanwhile.
    lock.unlock();
    if (!file.empty() && LoadFile(file, data)) Deliver(data, pcrPID, generation);
    lock.lock();
  }
}

bool TsPacketSource::WaitUntil(Clock::time_point deadline, uint64_t generation) {
  std::unique_lock lock(mutex_);
  return !changed_.wait_until(lock, deadline, [&] { return generation_ != generation; });
}

// Until Play or Stop changes what to play. No lock is held while a callback runs: a callback
// may take the plug-in's lock, under which the plug-in makes filter requests.
void TsPacketSource::Deliver(const std::vector<uint8_t>& data, uint16_t pcrPID, uint64_t generation) {
  std::shared_ptr<const FilterTable> filters;
  // A value the counter does not start from, so the first packet fetches the table even if no
  // filter was ever set.
  uint64_t filterVersion = ~uint64_t{0};
  bool clockSet = false;
  uint64_t pcr0 = 0;
  Clock::time_point wall0;
  for (;;) {
    for (size_t at = 0; at < data.size(); at += kPacket) {
      if (generation_ != generation) return;
      const uint8_t* packet = data.data() + at;
      const unsigned pid = ((packet[1] & 0x1F) << 8) | packet[2];
      uint64_t pcr;
      if (!fast_ && pid == pcrPID && ReadPcr(packet, pcr)) {
        const auto now = Clock::now();
        // 54000000 ticks after the starting reference is 2 seconds, so the packet is held until
        // wall0 plus 2 seconds. -1 means there is nothing to measure from.
        const double since = clockSet && pcr >= pcr0 ? static_cast<double>(pcr - pcr0) / kPcrHz : -1;
        // A jump back or far ahead (the file looped), or falling behind, starts the clock anew.
        if (since < 0 || since > 3600 || wall0 + std::chrono::duration<double>(since) < now - std::chrono::seconds(1)) {
          clockSet = true;
          pcr0 = pcr;
          wall0 = now;
        } else if (!WaitUntil(wall0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(since)), generation)) {
          return;
        }
      }
      if (filterVersion_ != filterVersion) {
        std::lock_guard lock(mutex_);
        filters = filters_;
        filterVersion = filterVersion_;
      }
      for (const auto& f : *filters)
        if (f.pids[pid]) f.callback(packet);
    }
  }
}

}  // namespace sim
