#pragma once
// Which channels the guide pages that span all channels consider: not hidden from the guide,
// of a kind (television, radio) the settings show, each guide channel once, and with guide data.

#include <cstdint>

#include "portico/viewer/channel_list.h"

namespace pages {

// The tests on the channel's flags alone: bit 2 hides it; bit 8 marks television, else radio.
bool ShownByFlags(uint32_t flags, bool showTV, bool showRadio);

// The whole filter, in its order: flags, then each guide channel once (a channel that has been
// seen counts as seen even when it has no guide data), then the guide's HasEvents.
bool TakesPart(const viewer::Channel& channel, bool showTV, bool showRadio, viewer::SortedInt64List& seen,
               viewer::IGuideStore& guide);

}  // namespace pages
