#pragma once
// The commands a query can carry (`switch`, `command`, `swcommand`), carried out on the viewer.
// Each does nothing while the viewer is not connected (nullptr).

#include <cstdint>

namespace viewer {
class ITelarion;
}

namespace portico {

// Tunes the channel at `position` of the list in use (favourites when useFav). A position
// past the end throws std::out_of_range; a negative one does nothing.
void SwitchChannel(viewer::ITelarion* viewer, bool useFav, int32_t position);
// Sends the viewer its own command number, unchanged (-1 included).
void RunViewerCommand(viewer::ITelarion* viewer, int32_t command);
// Tunes `position` of the viewer's own channel list; a negative one does nothing.
void SelectViewerChannel(viewer::ITelarion* viewer, int32_t position);

}  // namespace portico
