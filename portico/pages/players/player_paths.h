#pragma once
// Where media players find the server's live TV: the documents outside the web root.

#include <string_view>

namespace portico {

inline constexpr std::string_view kPlaylistPath = "/channels.m3u";
inline constexpr std::string_view kGuideExportPath = "/guide.xml";
// Followed by "<position>.ts": the channel at that position of the playlist's channel list.
inline constexpr std::string_view kChannelStreamPrefix = "/live/channel/";

}  // namespace portico
