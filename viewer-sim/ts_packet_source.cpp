#include "viewer-sim/ts_packet_source.h"

#include <chrono>
#include <fstream>
#include <iostream>

namespace sim {
namespace {

constexpr size_t kPacket = 188;
constexpr double kPcrHz = 27e6;

// The 27 MHz clock reference of a packet that carries one.
bool ReadPcr(const uint8_t* p, uint64_t& pcr) {
  if (!(p[3] & 0x20) || p[4] < 7 || !(p[5] & 0x10)) return false;
  const uint64_t base = (uint64_t{p[6]} << 25) | (uint64_t{p[7]} << 17) | (uint64_t{p[8]} << 9) | (uint64_t{p[9]} << 1) | (p[10] >> 7);
  const uint64_t ext = ((p[10] & 1u) << 8) | p[11];
  pcr = base * 300 + ext;
  return true;
}

}  // namespace

TsPacketSource::TsPacketSource(bool fast) : fast_(fast) { thread_ = std::thread([this] { Run(); }); }

TsPacketSource::~TsPacketSource() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    ++generation_;
  }
  changed_.notify_all();
  thread_.join();
}

void TsPacketSource::Play(const std::filesystem::path& tsFile, uint16_t pcrPID) {
  {
    std::lock_guard lock(mutex_);
    file_ = tsFile;
    pcrPID_ = pcrPID;
    ++generation_;
  }
  changed_.notify_all();
}

void TsPacketSource::Stop() {
  std::unique_lock lock(mutex_);
  file_.clear();
  const uint64_t target = ++generation_;
  changed_.notify_all();
  changed_.wait(lock, [&] { return idle_ >= target || stopping_; });
}

void TsPacketSource::AddFilter(RelaycastPacketCallback callback, uint16_t pid) {
  if (!callback || pid > 0x1FFF) return;
  std::lock_guard lock(mutex_);
  auto table = std::make_shared<FilterTable>(*filters_);
  Filter* filter = nullptr;
  for (auto& f : *table)
    if (f.callback == callback) filter = &f;
  if (!filter) filter = &table->emplace_back(Filter{callback, std::vector<bool>(0x2000, false)});
  filter->pids[pid] = true;
  filters_ = std::move(table);
}

void TsPacketSource::RemoveFilters(RelaycastPacketCallback callback) {
  std::lock_guard lock(mutex_);
  auto table = std::make_shared<FilterTable>();
  for (const auto& f : *filters_)
    if (f.callback != callback) table->push_back(f);
  filters_ = std::move(table);
}

std::shared_ptr<const TsPacketSource::FilterTable> TsPacketSource::Filters() {
  std::lock_guard lock(mutex_);
  return filters_;
}

bool TsPacketSource::LoadFile(const std::filesystem::path& file, std::vector<uint8_t>& data) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::cerr << "telarion-sim: cannot read " << file.string() << "\n";
    return false;
  }
  data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  data.resize(data.size() / kPacket * kPacket);
  return !data.empty();
}

void TsPacketSource::Run() {
  using Clock = std::chrono::steady_clock;
  std::vector<uint8_t> data;
  uint64_t seen = ~uint64_t{0};
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return stopping_ || generation_ != seen; });
    if (stopping_) return;
    seen = generation_;
    const auto file = file_;
    const uint16_t pcrPID = pcrPID_;
    lock.unlock();
    const bool playing = !file.empty() && LoadFile(file, data);
    lock.lock();
    if (!playing) {
      idle_ = seen;
      changed_.notify_all();
      continue;
    }

    // Deliver until Play or Stop changes what to play. The filter table is fetched once per
    // packet group, never held while a callback runs (a callback may take the plug-in's lock,
    // under which the plug-in asks this source for filters).
    lock.unlock();
    bool clockSet = false;
    uint64_t pcr0 = 0;
    Clock::time_point wall0;
    bool changed = false;
    while (!changed) {
      for (size_t at = 0; at < data.size() && !changed; at += kPacket * 16) {
        const auto filters = Filters();
        const size_t end = std::min(data.size(), at + kPacket * 16);
        for (size_t p = at; p < end; p += kPacket) {
          const uint8_t* packet = data.data() + p;
          const unsigned pid = ((packet[1] & 0x1F) << 8) | packet[2];
          if (!fast_ && pid == pcrPID) {
            uint64_t pcr;
            if (ReadPcr(packet, pcr)) {
              const auto now = Clock::now();
              // A jump back or far ahead (the file looped) starts the clock anew.
              if (!clockSet || pcr < pcr0 || static_cast<double>(pcr - pcr0) / kPcrHz > 3600 ||
                  wall0 + std::chrono::duration<double>((pcr - pcr0) / kPcrHz) < now - std::chrono::seconds(1)) {
                clockSet = true;
                pcr0 = pcr;
                wall0 = now;
              } else {
                std::this_thread::sleep_until(wall0 + std::chrono::duration_cast<Clock::duration>(
                                                          std::chrono::duration<double>((pcr - pcr0) / kPcrHz)));
              }
            }
          }
          for (const auto& f : *filters)
            if (f.pids[pid]) f.callback(packet);
        }
        std::lock_guard check(mutex_);
        changed = stopping_ || generation_ != seen;
      }
    }
    lock.lock();
  }
}

}  // namespace sim
