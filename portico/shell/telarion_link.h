#pragma once
// The viewer link of the program: the automation client attached to the viewer of this
// session, with its events read on the core thread whenever the viewer sends something.

#include <memory>

#include "portico/shell/viewer_link.h"

namespace boost::asio {
class io_context;
}

namespace portico {

std::unique_ptr<IViewerLink> MakeTelarionLink(boost::asio::io_context& io);

}  // namespace portico
