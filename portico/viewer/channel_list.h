#pragma once
// The program's copy of the viewer's channel list and favourites, read on every connection,
// with the lookups that map a channel ID text back to a channel, and the channel logos.
// Core thread only.

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "portico/viewer/sorted_list.h"
#include "viewer-contract/viewer_interfaces.h"

namespace viewer {

struct Channel {
  // From the columns of one row of the viewer's channel array (row = position).
  Channel(std::string name, std::string category, int64_t flags, int64_t tunerType, int64_t audioPID,
           int64_t transportStreamID, int64_t networkID, int64_t serviceID, int32_t position);

  uint32_t AudioPID;
  std::string Category;
  uint32_t Flags;          // bit 2: left out of the guide lists; bit 8: TV, else radio
  std::string ChannelID;   // "<Number>|<Name>": how the viewer knows the channel
  std::string EPGID;       // the guide key in decimal
  uint16_t ServiceID;
  uint16_t TransportStreamID;
  uint16_t NetworkID;
  uint8_t TunerCode;       // tuner type + 1
  uint8_t Reserved = 0;
  uint32_t Number;         // TunerCode << 29 | AudioPID << 16 | ServiceID
  std::string Logo;        // logo file name, once looked up
  std::string Name;
  int32_t Position;        // row in the viewer's channel array
  bool LogoPending = true;

  // ServiceID | TransportStreamID << 16 | NetworkID << 32 | TunerCode << 48
  uint64_t GuideKey() const;
  // The guide key's low 32 bits: what the guide store takes.
  uint32_t ChannelKey() const { return static_cast<uint32_t>(GuideKey()); }
  bool IsTV() const { return (Flags & 8) != 0; }
  bool HiddenFromGuide() const { return (Flags & 2) != 0; }
};

// Raised by ChannelAt for a position outside the list; ends the page that asked.
struct ListIndexError : std::out_of_range {
  using std::out_of_range::out_of_range;
};

// A list of channel references. The list of all channels owns its channels; the favourites
// list only points into it.
class ChannelList {
 public:
  explicit ChannelList(bool ownsChannels) : owns_(ownsChannels) {}
  ~ChannelList() { Clear(); }
  ChannelList(const ChannelList&) = delete;
  ChannelList& operator=(const ChannelList&) = delete;

  size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  Channel* operator[](size_t i) const { return items_[i]; }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }

  void Add(std::unique_ptr<Channel> channel);  // owning list only
  void Add(Channel* channel);                  // referring list only
  // Empties the list, freeing the channels when it owns them.
  void Clear();

 private:
  bool owns_;
  std::vector<Channel*> items_;
};

// Created on first use, kept for the program's life.
ChannelList& AllChannels();
ChannelList& FavouriteChannels();
// The favourites when `useFav` (the setting UseFav of the web server) is on, else all channels.
ChannelList& SelectedChannels(bool useFav);

// Throws ListIndexError for a position outside the list.
Channel& ChannelAt(ChannelList& list, int32_t position);

// Reload all channels, then the favourites, from the viewer. Return false when the viewer is
// not attached (nothing changes then) or a viewer call fails (what was loaded so far stays).
// Without an argument they use the viewer of ViewerSession.
bool LoadChannels();
bool LoadChannels(ITelarion& telarion);
bool LoadFavourites();
bool LoadFavourites(ITelarion& telarion);

// Frees every channel of an owning list, or only empties a referring one.
void ClearChannels(ChannelList& list);
// On disconnection: all channels freed, favourites emptied.
void ClearChannels();

// "<number>|<name>" into its number (0 when no valid integer) and name; without "|", the
// whole text is the number, or, when that is no integer, the name.
std::pair<int64_t, std::string> SplitChannelID(std::string_view text);
// -1 when the tuner codes (bits 29-31) of both numbers are set and differ; otherwise 1 per
// agreeing part (PID bits 16-28, service bits 0-15; a zero part agrees with anything) plus 1
// when the names agree or either is empty.
int ChannelMatchScore(int64_t number, std::string_view name, const Channel& channel);
// The first channel of AllChannels that scores 2 or more; nullptr when none does.
Channel* FindFavouriteChannel(std::string_view channelID);
// The position in `list` of the channel that best matches name, service ID and PID of the
// text; -1 when the text says too little or nothing matches.
int32_t FindChannelPosition(std::string_view channelID, const ChannelList& list);

// Logos. The table maps file names without extension, lower-cased, to the file names of one
// folder; lookups are case-insensitive throughout.
void LoadLogoTable(const std::string& folder);
// found and the file name; an exact (or " (..."-shortened) name scores 100, else the most
// similar entry, which counts only above 75.
std::pair<bool, std::string> FindLogo(std::string_view name);
// The channel's logo file name, looked up once per channel; DefaultLogo when it has none.
const std::string& ChannelLogo(Channel& channel);
// The logo for channels without one of their own ("no_logo"); empty when the folder lacks it.
const std::string& DefaultLogo();
// Sets the logo folder (the one that holds "Logos") and rebuilds the table and DefaultLogo;
// the same folder again changes nothing.
void SetLogoPath(const std::string& folder);
const std::string& LogoPath();

// Ratcliff/Obershelp similarity of two texts, 0 to 100; ASCII case is ignored unless
// `caseSensitive`.
double Similarity(std::string_view a, std::string_view b, bool caseSensitive);

}  // namespace viewer
