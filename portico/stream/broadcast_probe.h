#pragma once
// Waits for a broadcast's stream to exist. The transcoding library opens its port before the
// stream is there: a player that connects at once may get 404 and give up, so the player page
// is answered only once a test client is taken into the stream.

#include <chrono>
#include <cstdint>
#include <functional>

namespace boost::asio {
class io_context;
}

namespace portico::stream {

// Connects to 127.0.0.1:port again and again until the broadcast answers "200" or holds the
// client for its stream instead of refusing it, or `within` has passed; then calls
// done(ready) once, on the io_context's thread.
void WhenBroadcastServes(boost::asio::io_context& io, uint16_t port, std::chrono::milliseconds within,
                         std::function<void(bool served)> done);

}  // namespace portico::stream
