/*
 * Tests a channel's own data first, so that the guide store is asked only about channels that
 * passed.
 */
#include "portico/pages/guide/channel_filter.h"

namespace pages {

bool ShownByFlags(uint32_t flags, bool showTV, bool showRadio) {
  if ((flags & 2) != 0) return false;
  if (!showTV && (flags & 8) != 0) return false;
  if (!showRadio && (flags & 8) == 0) return false;
  return true;
}

bool TakesPart(const viewer::Channel& channel, bool showTV, bool showRadio, viewer::SortedInt64List& seen,
               viewer::IGuideStore& guide) {
  if (!ShownByFlags(channel.Flags, showTV, showRadio)) return false;
  // A channel refused by its flags never gets here, so its key stays free for another.
  if (!viewer::AddKeyIfNew(channel.GuideKey(), seen)) return false;
  return guide.HasEvents(channel.ChannelKey());
}

}  // namespace pages
