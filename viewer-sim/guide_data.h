#pragma once
// The viewer's programme guide: entries per channel key (transport stream ID * 65536 +
// service ID), each channel's entries in order of their start.

#include <cstdint>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

#include "viewer-contract/viewer_interfaces.h"

namespace sim {

class ChannelTable;

struct GuideEntry {
  int64_t eventID = 0;
  double start = 0;     // date-time
  double duration = 0;  // fraction of a day
  std::string title;
  std::string subtitle;
  std::string description;
  int charset = 0;
  int content = 0;  // genre: content group in the high four bits
  double End() const { return start + duration; }
};

class GuideData {
 public:
  // Adds an entry; call Finish() once all are in.
  void Add(uint32_t channelKey, GuideEntry entry);
  // Sorts every channel's entries by start.
  void Finish();

  // Entries that overlap [from, to]: they end after `from` and start at or before `to`;
  // `to` = 0 means no end. With from = to this is every entry running at that moment.
  std::vector<const GuideEntry*> Overlapping(uint32_t channelKey, double from, double to) const;
  bool HasEvents(uint32_t channelKey) const;
  size_t EntryCount() const;

  // Rows of the guide entry array; columns in docs/viewer-protocol.md.
  static viewer::ViewerRow ToRow(uint32_t channelKey, const GuideEntry& e);

 private:
  std::unordered_map<uint32_t, std::vector<GuideEntry>> byChannel_;
};

// A deterministic schedule: `days` days from midnight of `firstDay` for every channel,
// with genres, short texts, descriptions and character-set numbers. The same channels
// and day always give the same guide.
GuideData GenerateGuide(const ChannelTable& channels, double firstDay, int days);

// Programmes of an XMLTV file, matched to channels by their xmltv_id (else by name).
// Throws FixtureError naming the file and line for XML that does not parse or a
// programme whose times cannot be read.
GuideData ReadXmltvGuide(const std::filesystem::path& file, const ChannelTable& channels);

}  // namespace sim
