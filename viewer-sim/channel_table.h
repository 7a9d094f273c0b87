#pragma once
// The viewer's channel list and favourites, read from the fixture folder
// (channels.tsv, favourites.txt; see docs/viewer-sim.md).

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "viewer-contract/viewer_interfaces.h"

namespace sim {

struct SimChannel {
  std::string name;
  std::string category;
  int flags = 8;         // bit 2: left out of guide lists; bit 8: TV, clear: radio
  int tunerType = 1;     // 0 cable, 1 satellite, 2 terrestrial, 3 ATSC
  uint16_t serviceID = 0;
  uint16_t transportStreamID = 0;
  uint16_t networkID = 0;
  uint16_t pmtPID = 0;
  uint16_t videoPID = 0;
  uint16_t audioPID = 0;
  uint16_t pcrPID = 0;
  uint16_t ac3PID = 0;
  uint16_t teletextPID = 0;
  bool h264 = false;
  std::filesystem::path tsFile;  // absolute; empty when the channel names none
  std::string xmltvID;

  // Tuner code * 2^29 + audio PID * 2^16 + service ID, as channel ID texts carry it.
  uint32_t Number() const;
  std::string ChannelID() const;  // "<Number>|<name>"
  uint32_t ChannelKey() const { return (uint32_t{transportStreamID} << 16) | serviceID; }
};

class ChannelTable {
 public:
  // Throws FixtureError naming file and line. channels.tsv is required; favourites.txt
  // is optional.
  void Load(const std::filesystem::path& fixtures);
  // For tests: channels given directly.
  void SetChannels(std::vector<SimChannel> channels) { channels_ = std::move(channels); }

  const std::vector<SimChannel>& Channels() const { return channels_; }
  const SimChannel* At(int position) const;
  int Count() const { return static_cast<int>(channels_.size()); }

  // Position of the channel a channel ID text names: number and name both, else the
  // number alone, else the name alone; -1 when none.
  int FindChannel(const std::string& channelID) const;

  viewer::ViewerArray ChannelArray() const;
  viewer::ViewerArray FavouriteArray() const;
  const std::vector<std::string>& Favourites() const { return favourites_; }

 private:
  void LoadFavourites(const std::filesystem::path& file);
  std::vector<SimChannel> channels_;
  std::vector<std::string> favourites_;  // column 2 texts, in order
};

}  // namespace sim
