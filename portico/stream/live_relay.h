#pragma once
// The same-origin relay of a client's broadcast: a browser may not fetch another port of the
// server without CORS, so the page's player reads the broadcast through portico's own origin
// and authentication. Bytes are passed on as they arrive, one piece at a time, so nothing of
// the stream collects in memory when the browser reads slower than the broadcast sends.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "portico/pages/page_result.h"

namespace boost::asio {
class io_context;
}

namespace portico::stream {

// The body of a relay answer: GET / from 127.0.0.1:port (retried while the broadcast is not yet
// ready, up to `within`), then its body piece by piece. `ended` runs once when the answer is
// over (the browser has gone or the broadcast ended), however that happens.
std::shared_ptr<StreamingBody> RelayFromBroadcast(boost::asio::io_context& io, uint16_t port,
                                                  std::chrono::milliseconds within, std::function<void()> ended);

}  // namespace portico::stream
