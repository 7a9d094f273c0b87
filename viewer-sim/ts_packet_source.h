#pragma once
// Delivers the packets of a transport stream file, looping, to the plug-ins' packet
// callbacks for the PIDs each has requested. Runs on a thread of its own, paced by the
// stream's clock references, or as fast as it can.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "relaycast/host_abi.h"

namespace sim {

class TsPacketSource {
 public:
  explicit TsPacketSource(bool fast);
  ~TsPacketSource();
  TsPacketSource(const TsPacketSource&) = delete;
  TsPacketSource& operator=(const TsPacketSource&) = delete;

  // The file to play from now on (from its start); an empty path plays nothing. Packets are
  // paced by the clock references on `pcrPID`. Like Stop, returns once no packet of what
  // played before will be delivered any more.
  void Play(const std::filesystem::path& tsFile, uint16_t pcrPID);
  // Returns once no callback runs any more and none will, so a plug-in may be told of
  // another stream, or unloaded, afterwards.
  void Stop();

  // The host's filter requests; they apply from the next packet on.
  void AddFilter(RelaycastPacketCallback callback, uint16_t pid);
  void RemoveFilters(RelaycastPacketCallback callback);

 private:
  using Clock = std::chrono::steady_clock;
  struct Filter {
    RelaycastPacketCallback callback;
    std::vector<bool> pids;  // indexed by PID
  };
  using FilterTable = std::vector<Filter>;

  void Run();
  void Deliver(const std::vector<uint8_t>& data, uint16_t pcrPID, uint64_t generation);
  // False when Play or Stop came first.
  bool WaitUntil(Clock::time_point deadline, uint64_t generation);
  void ChangeTo(const std::filesystem::path& tsFile, uint16_t pcrPID);
  bool LoadFile(const std::filesystem::path& file, std::vector<uint8_t>& data);

  const bool fast_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::shared_ptr<const FilterTable> filters_ = std::make_shared<FilterTable>();
  std::atomic<uint64_t> filterVersion_{0};  // bumped by every filter request
  std::filesystem::path file_;
  uint16_t pcrPID_ = 0x1FFF;
  // Bumped by Play and Stop; read before every packet, so delivery of the old file ends at once.
  std::atomic<uint64_t> generation_{0};
  uint64_t taken_ = 0;  // the last generation the thread has turned to
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace sim
