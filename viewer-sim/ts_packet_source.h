#pragma once
// Delivers the packets of a transport stream file, looping, to the plug-ins' packet
// callbacks for the PIDs each has requested. Runs on a thread of its own, paced by the
// stream's clock references, or as fast as it can.
#include <atomic>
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

  // The file to play from now on (from its start); an empty path plays nothing.
  // Packets are paced by the clock references on `pcrPID`.
  void Play(const std::filesystem::path& tsFile, uint16_t pcrPID);
  // Returns once no callback runs any more, so a plug-in may be unloaded afterwards.
  void Stop();

  // The host's filter requests.
  void AddFilter(RelaycastPacketCallback callback, uint16_t pid);
  void RemoveFilters(RelaycastPacketCallback callback);

 private:
  struct Filter {
    RelaycastPacketCallback callback;
    std::vector<bool> pids;  // indexed by PID
  };
  using FilterTable = std::vector<Filter>;

  void Run();
  std::shared_ptr<const FilterTable> Filters();
  bool LoadFile(const std::filesystem::path& file, std::vector<uint8_t>& data);

  const bool fast_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::shared_ptr<const FilterTable> filters_ = std::make_shared<FilterTable>();
  std::filesystem::path file_;
  uint16_t pcrPID_ = 0x1FFF;
  uint64_t generation_ = 0;  // bumped by Play and Stop, so the thread picks up the change
  uint64_t idle_ = 0;        // the last generation the thread found nothing to play for
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace sim
