#pragma once
// Waits for a broadcast to deliver data. The transcoding library opens its port before the
// stream is ready: a player that connects at once may get 404 and give up, so the player page
// is answered only once a test client has received the first bytes of the stream.

#include <chrono>
#include <cstdint>
#include <functional>

namespace boost::asio {
class io_context;
}

namespace portico::stream {

// Connects to 127.0.0.1:port again and again until an answer "200" with at least one byte of
// body arrives, or `within` has passed; then calls done(served) once, on the io_context's thread.
void WhenBroadcastServes(boost::asio::io_context& io, uint16_t port, std::chrono::milliseconds within,
                         std::function<void(bool served)> done);

}  // namespace portico::stream
