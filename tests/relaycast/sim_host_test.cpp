// The sim's plug-in host pieces: the tuner record it derives from a channel's stream file,
// the packet source's filtering, pacing and stopping, and channel changes as a loaded
// plug-in sees them.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "tests/relaycast/ts_fixture.h"
#include "viewer-sim/plugin_host.h"
#include "viewer-sim/ts_packet_source.h"

namespace {

namespace fs = std::filesystem;
using namespace relaytest;
using namespace std::chrono_literals;

// One second of stream on PIDs 0x100 (clock references, every 10th packet) and 0x101,
// with PAT and PMT of service 9 at its start.
fs::path WriteStream(const fs::path& dir) {
  const fs::path file = dir / "one-second.ts";
  std::ofstream out(file, std::ios::binary);
  auto put = [&](const Packet& p) { out.write(reinterpret_cast<const char*>(p.data()), 188); };
  uint8_t pat_cc = 0, pmt_cc = 0;
  for (const auto& p : Packetize(PatSection(77, 1, {{3, 0x300}, {9, 0x90}}), 0, pat_cc)) put(p);
  for (const auto& p : Packetize(PmtSection(9, 1, 0x100, {}, {{0x1B, 0x100, {}}, {0x04, 0x101, {}}, {0x81, 0x102, RegistrationDescriptor("AC-3")}}), 0x90, pmt_cc))
    put(p);
  for (int n = 0; n <= 100; ++n) {
    Packet p = PayloadPacket(n % 2 ? 0x101 : 0x100, static_cast<uint8_t>(n / 2));
    if (n % 10 == 0) {
      const uint64_t base = uint64_t(n) * 900;  // 100 packets span 1 s of 90 kHz clock
      const uint8_t field[] = {7, 0x10, uint8_t(base >> 25), uint8_t(base >> 17), uint8_t(base >> 9), uint8_t(base >> 1),
                               uint8_t(((base & 1) << 7) | 0x7E), 0};
      p[1] = 0x01;
      p[2] = 0x00;
      p[3] |= 0x20;
      std::memcpy(p.data() + 4, field, sizeof field);
    }
    put(p);
  }
  return file;
}

class SimHost : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("relay-sim-host-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    file_ = WriteStream(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_, file_;
};

TEST_F(SimHost, TunerRecordTakesPmtAndClockPidFromTheStreamFile) {
  sim::SimChannel channel;
  channel.serviceID = 9;
  channel.transportStreamID = 1;
  channel.pmtPID = 0x50;     // stale fixture values are corrected from the file
  channel.videoPID = 0x60;
  channel.audioPID = 0x101;  // present in the file: kept
  channel.pcrPID = 0x60;
  channel.tsFile = file_;
  const auto record = sim::MakeTunerRecord(channel);
  EXPECT_EQ(record.ServiceID(), 9);
  EXPECT_EQ(record.TransportStreamID(), 77);
  EXPECT_EQ(record.PmtPID(), 0x90);
  EXPECT_EQ(record.PcrPID(), 0x100);
  EXPECT_EQ(record.VideoPID(), 0x100);
  EXPECT_EQ(record.AudioPID(), 0x101);
  EXPECT_EQ(record.VideoFormat() >> 4, 1) << "H.264 video";

  channel.tsFile = dir_ / "missing.ts";
  const auto fallback = sim::MakeTunerRecord(channel);
  EXPECT_EQ(fallback.PmtPID(), 0x50);
  EXPECT_EQ(fallback.VideoFormat(), 0);
}

// Counts the packets per PID that reach a plain C callback.
std::mutex seen_mutex;
std::multiset<unsigned> seen;
std::atomic<bool> stopped{false};
std::atomic<int> after_stop{0};
uint8_t Count(const uint8_t* p) {
  if (stopped) ++after_stop;
  std::lock_guard lock(seen_mutex);
  seen.insert(((p[1] & 0x1F) << 8) | p[2]);
  return 1;
}

TEST_F(SimHost, SourceDeliversRequestedPidsPacedByTheClockAndStopsCleanly) {
  seen.clear();
  sim::TsPacketSource source(false);
  source.AddFilter(&Count, 0x101);
  source.AddFilter(&Count, 0);
  const auto start = std::chrono::steady_clock::now();
  source.Play(file_, 0x100);
  for (;;) {
    {
      std::lock_guard lock(seen_mutex);
      if (seen.count(0x101) >= 50) break;
    }
    ASSERT_LT(std::chrono::steady_clock::now() - start, 10s);
    std::this_thread::sleep_for(5ms);
  }
  // Packet 99 follows the clock reference of packet 90, 0.9 s into the stream.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 800ms);
  source.RemoveFilters(&Count);
  source.AddFilter(&Count, 0x102);
  source.Stop();
  stopped = true;
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(after_stop, 0);
  std::lock_guard lock(seen_mutex);
  EXPECT_EQ(seen.count(0x100), 0u) << "not requested";
  EXPECT_GE(seen.count(0), 1u);
}

// Packets of PID 0x100 whose first payload byte is the service ID.
fs::path WriteServiceStream(const fs::path& file, uint8_t service) {
  std::ofstream out(file, std::ios::binary);
  for (int n = 0; n < 2000; ++n) {
    Packet p = PayloadPacket(0x100, static_cast<uint8_t>(n));
    p[4] = service;
    out.write(reinterpret_cast<const char*>(p.data()), 188);
  }
  return file;
}

TEST_F(SimHost, ChannelChangeFeedsThePlugInTheNewStreamAndNothingOfTheOld) {
  sim::SimChannel one, two, none;
  one.serviceID = 1;
  one.tsFile = WriteServiceStream(dir_ / "one.ts", 1);
  two.serviceID = 2;
  two.tsFile = WriteServiceStream(dir_ / "two.ts", 2);
  none.serviceID = 3;  // no stream file

  void* probe = dlopen(PROBE_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(probe, nullptr) << dlerror();
  const auto counts = reinterpret_cast<void (*)(int*, int*)>(dlsym(probe, "ProbeCounts"));
  ASSERT_NE(counts, nullptr);
  auto current = [&] {
    int of_current, of_other;
    counts(&of_current, &of_other);
    return of_current;
  };
  // True once a packet of the service told of arrives after `seen` of them.
  auto more_arrive = [&](int seen) {
    const auto start = std::chrono::steady_clock::now();
    while (current() == seen) {
      if (std::chrono::steady_clock::now() - start > 10s) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  };
  {
    sim::PluginHost host({PROBE_PLUGIN_PATH}, true);
    ASSERT_EQ(host.PluginCount(), 1u);
    host.OnStart(&one);
    EXPECT_TRUE(more_arrive(0));
    for (const auto* channel : {&two, &one, &two}) {
      host.OnChannelChange(*channel);
      EXPECT_TRUE(more_arrive(current())) << "service " << channel->serviceID;
    }
    host.OnChannelChange(none);
    const int at_none = current();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(current(), at_none) << "a channel without a stream file plays nothing";
    host.OnStop();
  }
  int of_current, of_other;
  counts(&of_current, &of_other);
  EXPECT_EQ(of_other, 0) << "packets of the previous channel after the plug-in was told of the next";
  dlclose(probe);
}

}  // namespace
