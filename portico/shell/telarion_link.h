#pragma once
// The viewer link of the program: the automation client attached to the viewer of this
// session, with its events read on the core thread whenever the viewer sends something.

#include <memory>
#include <string>

#include "portico/shell/viewer_link.h"

namespace boost::asio {
class io_context;
}

namespace portico {

std::unique_ptr<IViewerLink> MakeTelarionLink(boost::asio::io_context& io);

// Whether the viewer runs and which program file it is, keyed by the class id the automation
// client attaches with, so that "running" and "can attach" always mean the same viewer.
bool TelarionIsRunning();
std::string TelarionProgramFile();

}  // namespace portico
