/*
 * Reads channels and favourites from the fixture folder and answers lookups and table requests
 * from them. Load fills the channels first, because favourites written as names are turned into
 * channel ID texts through them. A channel's place in the list is its position everywhere, and
 * FindChannel leads from an ID text back to it. Favourites are kept as text and matched to
 * channels only when their table is built.
 */
#include "viewer-sim/channel_table.h"

#include <fstream>
#include <optional>

#include "viewer-sim/fixture_error.h"
#include "viewer-sim/tsv_table.h"

namespace sim {

// The three parts occupy separate bits: service ID 0-15, audio PID 16-28, tuner code 29-31. Tuner
// type 1, audio PID 100 and service ID 1000 give 2 * 2^29 + 100 * 65536 + 1000 = 1080296424.
uint32_t SimChannel::Number() const {
  uint32_t tunerCode = static_cast<uint32_t>(tunerType + 1) & 0x7;
  return (tunerCode << 29) + ((uint32_t{audioPID} & 0x1fff) << 16) + serviceID;
}

std::string SimChannel::ChannelID() const { return std::to_string(Number()) + "|" + name; }

// The pointer leads into the list itself, so it must not be kept across Load or SetChannels.
const SimChannel* ChannelTable::At(int position) const {
  if (position < 0 || position >= Count()) return nullptr;
  return &channels_[static_cast<size_t>(position)];
}

void ChannelTable::Load(const std::filesystem::path& fixtures) {
  const auto file = fixtures / "channels.tsv";
  TsvTable t = TsvTable::Read(file, {"name", "category", "flags", "tuner", "sid", "tsid", "nid", "audio_pid"});
  channels_.clear();
  for (const auto& r : t.Records()) {
    SimChannel c;
    c.name = t.Text(r, "name");
    if (c.name.empty()) t.Fail(r, "column 'name' is empty");
    // FindChannel takes whatever precedes the first '|' as the number, so a bare name holding one
    // would be cut apart.
    if (c.name.find('|') != std::string::npos) t.Fail(r, "a channel name cannot hold '|'");
    c.category = t.Text(r, "category");
    c.flags = static_cast<int>(t.Int(r, "flags", 0, 255));
    c.tunerType = static_cast<int>(t.Int(r, "tuner", 0, 6));
    c.serviceID = static_cast<uint16_t>(t.Int(r, "sid", 0, 65535));
    c.transportStreamID = static_cast<uint16_t>(t.Int(r, "tsid", 0, 65535));
    c.networkID = static_cast<uint16_t>(t.Int(r, "nid", 0, 65535));
    c.audioPID = static_cast<uint16_t>(t.Int(r, "audio_pid", 0, 8191));
    c.pmtPID = static_cast<uint16_t>(t.Int(r, "pmt_pid", 0, 8191, 0));
    c.videoPID = static_cast<uint16_t>(t.Int(r, "video_pid", 0, 8191, 0));
    // Without a PCR PID of its own a channel uses its video PID, or its audio PID when the video
    // PID is 0, as for radio.
    c.pcrPID = static_cast<uint16_t>(t.Int(r, "pcr_pid", 0, 8191, c.videoPID ? c.videoPID : c.audioPID));
    c.ac3PID = static_cast<uint16_t>(t.Int(r, "ac3_pid", 0, 8191, 0));
    c.teletextPID = static_cast<uint16_t>(t.Int(r, "teletext_pid", 0, 8191, 0));
    std::string format = t.Text(r, "video_format", "mpeg2");
    if (format != "mpeg2" && format != "h264") t.Fail(r, "column 'video_format': '" + format + "' is neither mpeg2 nor h264");
    c.h264 = format == "h264";
    std::string ts = t.Text(r, "ts_file");
    // Made absolute so that a later change of working directory does not matter; ".." parts are
    // folded in the text alone, without asking the file system.
    if (!ts.empty()) c.tsFile = std::filesystem::absolute(fixtures / ts).lexically_normal();
    c.xmltvID = t.Text(r, "xmltv_id");
    channels_.push_back(std::move(c));
  }
  if (channels_.empty()) throw FixtureError(file, 0, "no channels");
  // Cleared even when there is no favourites file, so a reload does not keep the former list.
  favourites_.clear();
  if (TsvTable::Exists(fixtures / "favourites.txt")) LoadFavourites(fixtures / "favourites.txt");
}

// One favourite a line: a channel name (the viewer stores the channel's ID text), or "="
// followed by the stored text as it stands, to show texts in other forms.
void ChannelTable::LoadFavourites(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw FixtureError(file, 0, "cannot read the file");
  std::string line;
  int lineNo = 0;
  while (std::getline(in, line)) {
    ++lineNo;
    // The binary stream leaves the "\r" of a CRLF line in place, and with it no name would match.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '=') {
      // Stored unchecked, so such a text may name no channel at all.
      favourites_.push_back(line.substr(1));
      continue;
    }
    const SimChannel* found = nullptr;
    // With duplicate names the first channel in the list wins.
    for (const auto& c : channels_)
      if (c.name == line) {
        found = &c;
        break;
      }
    if (!found) throw FixtureError(file, lineNo, "no channel named '" + line + "'");
    favourites_.push_back(found->ChannelID());
  }
}

int ChannelTable::FindChannel(const std::string& channelID) const {
  std::string name = channelID;
  std::optional<uint32_t> number;
  if (auto bar = channelID.find('|'); bar != std::string::npos) {
    name = channelID.substr(bar + 1);
    try {
      size_t used = 0;
      unsigned long long n = std::stoull(channelID.substr(0, bar), &used);
      // The whole prefix must be a number: "12x|News" stops after two of three characters, so only
      // the name "News" is searched. A prefix stoull throws on ends the same way.
      if (used == bar) number = static_cast<uint32_t>(n);
    } catch (const std::exception&) {
    }
  }
  auto find = [this](auto pred) {
    for (size_t i = 0; i < channels_.size(); ++i)
      if (pred(channels_[i])) return static_cast<int>(i);
    return -1;
  };
  // Number leaves out transport stream and network, so channels can share one; asking for number
  // and name together first picks the right one. The number alone still finds a channel that has
  // since been renamed.
  if (number) {
    int both = find([&](const SimChannel& c) { return c.Number() == *number && c.name == name; });
    if (both >= 0) return both;
    int byNumber = find([&](const SimChannel& c) { return c.Number() == *number; });
    if (byNumber >= 0) return byNumber;
  }
  return name.empty() ? -1 : find([&](const SimChannel& c) { return c.name == name; });
}

// Columns as the viewer lays them out; docs/viewer-protocol.md lists them.
viewer::ViewerArray ChannelTable::ChannelArray() const {
  viewer::ViewerArray rows;
  rows.reserve(channels_.size());
  for (const auto& c : channels_) {
    // Columns 5 to 18 are not set below and stay integer 0.
    viewer::ViewerRow r(30, int64_t{0});
    r[0] = c.ChannelID();
    r[1] = c.name;
    r[2] = c.category;
    r[3] = int64_t{c.flags};
    r[4] = int64_t{c.tunerType};
    r[19] = int64_t{c.pmtPID};
    r[20] = int64_t{c.audioPID};
    r[21] = int64_t{c.videoPID};
    r[22] = int64_t{c.pcrPID};
    r[23] = int64_t{c.transportStreamID};
    r[24] = int64_t{c.teletextPID};
    r[25] = int64_t{c.networkID};
    r[26] = int64_t{c.serviceID};
    r[27] = int64_t{c.ac3PID};
    r[28] = int64_t{c.h264 ? 1 : 0};
    r[29] = c.tsFile.string();
    rows.push_back(std::move(r));
  }
  return rows;
}

viewer::ViewerArray ChannelTable::FavouriteArray() const {
  viewer::ViewerArray rows;
  for (size_t i = 0; i < favourites_.size(); ++i) {
    // Resolved on each call against the present channels. A favourite that matches none keeps its
    // row with an empty name, so the first column still counts every favourite from 0.
    int pos = FindChannel(favourites_[i]);
    std::string name = pos >= 0 ? channels_[static_cast<size_t>(pos)].name : std::string();
    rows.push_back({static_cast<int64_t>(i), name, favourites_[i]});
  }
  return rows;
}

}  // namespace sim
