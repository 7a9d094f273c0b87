/*
 * Wires the players' three documents into the page table and creates the hub that the stream
 * document works through.
 */
#include "portico/pages/players/player_documents.h"

#include "portico/pages/players/channel_playlist.h"
#include "portico/pages/players/channel_stream_hub.h"
#include "portico/pages/players/channel_stream_page.h"
#include "portico/pages/players/guide_export.h"
#include "portico/pages/players/player_paths.h"

namespace portico {

std::shared_ptr<ChannelStreamHub> RegisterPlayerDocuments(PageTable& table, boost::asio::io_context& io,
                                                          uint16_t pluginPort, std::function<void()> startPlugin) {
  ChannelStreamHub::Options options;
  options.port = pluginPort;
  options.startPlugin = std::move(startPlugin);
  // The hub has to exist before the stream document is registered, since that handler is built
  // around it; options is moved from here and not used afterwards.
  auto hub = ChannelStreamHub::Create(io, std::move(options));
  table.AddDocument(kPlaylistPath, ChannelPlaylist);
  table.AddDocument(kGuideExportPath, GuideExport);
  // Tuning the viewer changes state: refused cross-site like the pages that do.
  table.AddDocument(kChannelStreamPrefix, ChannelStreamPage(hub), PageEffect::ChangesState);
  // The caller's pointer keeps the hub alive after this returns.
  return hub;
}

}  // namespace portico
