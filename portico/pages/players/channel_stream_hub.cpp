/*
 * Relays one transport stream from the plug-in on the loopback address to the joined players. The
 * first Join starts the plug-in and connects, with retries until a deadline; Read then loops,
 * TakeIn strips the text in front of the packets, and Distribute hands whole packets to each
 * player, at once if its body is waiting and through its queue if not. Dropping a HubBody calls
 * Leave, and the last one to leave closes the connection. The state has no lock and belongs to the
 * core thread. Asynchronous callbacks compare their generation with generation_ before they touch
 * the socket.
 */
#include "portico/pages/players/channel_stream_hub.h"

#include <boost/asio/write.hpp>
#include <algorithm>

namespace portico {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

constexpr size_t kPacket = 188;
constexpr char kSyncByte = 0x47;
constexpr size_t kReadBytes = 64 * 1024;
constexpr size_t kMaxTextBytes = 16 * 1024;  // the plug-in's head and banner are far shorter
constexpr std::chrono::milliseconds kRetryPause{20};
constexpr std::string_view kRequest = "GET / HTTP/1.0\r\n\r\n";

// The offset in `piece` (whole packets) of the first PAT packet that lists `service`, or npos.
size_t FirstPatListing(std::string_view piece, uint16_t service) {
  for (size_t at = 0; at + kPacket <= piece.size(); at += kPacket) {
    const auto* p = reinterpret_cast<const uint8_t*>(piece.data() + at);
    const unsigned pid = (p[1] & 0x1F) << 8 | p[2];
    if (p[0] != 0x47 || pid != 0 || !(p[1] & 0x40)) continue;  // a PAT section starts here
    size_t payload = 4;
    const unsigned control = (p[3] >> 4) & 3;
    if (!(control & 1)) continue;
    // With an adaptation field, byte 4 holds its length, so the payload starts at 5 plus that
    // length. The payload's first byte is the pointer field: the number of bytes to skip before
    // the section.
    if (control & 2) payload = 5 + p[4];
    if (payload >= kPacket) continue;
    const size_t section = payload + 1 + p[payload];
    if (section + 8 > kPacket || p[section] != 0x00) continue;
    const size_t length = (p[section + 1] & 0x0F) << 8 | p[section + 2];
    // One listed service gives a length of 13: with section at 5, end is 5 + 3 + 13 - 4 = 17, and
    // the loop reads the single four-byte entry at 13.
    const size_t end = std::min(kPacket, section + 3 + length) - 4;  // without the CRC
    for (size_t e = section + 8; e + 4 <= end; e += 4)
      if ((p[e] << 8 | p[e + 1]) == service) return at;
  }
  return std::string_view::npos;
}

}  // namespace

struct ChannelStreamHub::Player {
  uint16_t awaitedService = 0;  // nothing is queued before a PAT that lists it
  std::chrono::steady_clock::time_point awaitUntil;
  std::deque<std::shared_ptr<const std::string>> queue;
  // Bytes in queue only; the piece in handed is no longer counted.
  size_t queued = 0;
  std::shared_ptr<const std::string> handed;  // what the server writes now
  std::function<void(std::string_view)> waiting;
  bool ended = false;
};

// What the server holds for one player: dropping it leaves the hub.
class HubBody final : public StreamingBody {
 public:
  HubBody(std::weak_ptr<ChannelStreamHub> hub, std::shared_ptr<ChannelStreamHub::Player> player)
      : hub_(std::move(hub)), player_(std::move(player)) {}
  ~HubBody() override {
    if (auto hub = hub_.lock()) hub->Leave(player_);
  }
  void Next(std::function<void(std::string_view)> deliver) override {
    ChannelStreamHub::Player& p = *player_;
    p.handed.reset();
    if (!p.queue.empty()) {
      p.handed = std::move(p.queue.front());
      p.queue.pop_front();
      p.queued -= p.handed->size();
      return deliver(*p.handed);
    }
    // Looked at after the queue, so a player ended by EndAll still gets the pieces queued for it.
    if (p.ended) return deliver({});
    p.waiting = std::move(deliver);
  }

 private:
  std::weak_ptr<ChannelStreamHub> hub_;
  std::shared_ptr<ChannelStreamHub::Player> player_;
};

std::shared_ptr<ChannelStreamHub> ChannelStreamHub::Create(asio::io_context& io, Options options) {
  return std::shared_ptr<ChannelStreamHub>(new ChannelStreamHub(io, std::move(options)));
}

ChannelStreamHub::ChannelStreamHub(asio::io_context& io, Options options)
    : io_(io), options_(std::move(options)), retry_(io), readBuffer_(kReadBytes) {}

ChannelStreamHub::~ChannelStreamHub() { CloseUpstream(); }

std::shared_ptr<StreamingBody> ChannelStreamHub::Join(uint16_t serviceId) {
  auto player = std::make_shared<Player>();
  player->awaitedService = serviceId;
  player->awaitUntil = std::chrono::steady_clock::now() + options_.serviceWait;
  players_.push_back(player);
  // The socket object also exists while a retry is pending, so a player who joins then shares that
  // attempt and its deadline.
  if (!socket_) {
    if (options_.startPlugin) options_.startPlugin();
    deadline_ = std::chrono::steady_clock::now() + options_.connectWithin;
    Connect();
  }
  return std::make_shared<HubBody>(weak_from_this(), std::move(player));
}

void ChannelStreamHub::Leave(const std::shared_ptr<Player>& player) {
  std::erase(players_, player);
  if (players_.empty()) CloseUpstream();
}

void ChannelStreamHub::Connect() {
  const uint64_t generation = ++generation_;
  pending_.clear();
  inTs_ = false;
  socket_.emplace(io_);
  socket_->async_connect(
      tcp::endpoint(asio::ip::address_v4::loopback(), options_.port),
      [self = shared_from_this(), generation](boost::system::error_code ec) {
        // Closing the socket makes pending operations complete with an error; without this check
        // such a late callback would start retries against a newer connection.
        if (generation != self->generation_) return;
        if (ec) return self->RetryLater();
        asio::async_write(*self->socket_, asio::buffer(kRequest.data(), kRequest.size()),
                          [self, generation](boost::system::error_code ec, size_t) {
                            if (generation != self->generation_) return;
                            if (ec) return self->RetryLater();
                            self->Read();
                          });
      });
}

void ChannelStreamHub::RetryLater() {
  // Until the plug-in listens the port refuses; after the deadline the players' answers end.
  if (std::chrono::steady_clock::now() >= deadline_) return EndAll();
  boost::system::error_code ignored;
  socket_->close(ignored);
  const uint64_t generation = generation_;
  retry_.expires_after(kRetryPause);
  retry_.async_wait([self = shared_from_this(), generation](boost::system::error_code ec) {
    if (!ec && generation == self->generation_) self->Connect();
  });
}

void ChannelStreamHub::Read() {
  const uint64_t generation = generation_;
  socket_->async_read_some(asio::buffer(readBuffer_),
                           [self = shared_from_this(), generation](boost::system::error_code ec, size_t n) {
                             if (generation != self->generation_) return;
                             if (ec) return self->EndAll();  // the plug-in stopped serving
                             self->TakeIn(std::string_view(self->readBuffer_.data(), n));
                             // TakeIn may have closed the connection, because the text was a
                             // refusal or the last player went; socket_ is then empty and must not
                             // be read.
                             if (generation == self->generation_) self->Read();
                           });
}

void ChannelStreamHub::TakeIn(std::string_view bytes) {
  if (inTs_) return Distribute(bytes);
  // Before its packets the plug-in sends text lines: an HTTP head, an empty line, a banner. A
  // line that begins with the sync byte is the first packet.
  pending_.append(bytes);
  size_t at = 0;
  while (at < pending_.size() && pending_[at] != kSyncByte) {
    const size_t end = pending_.find("\r\n", at);
    // An unfinished line waits in pending_ for the next read. The scan then starts again at the
    // first byte, so the status line is still recognised at offset 0.
    if (end == std::string::npos) break;
    const std::string_view line(pending_.data() + at, end - at);
    const bool first = at == 0 && pending_.compare(0, 5, "HTTP/") == 0;
    // A refusal ("too many clients") or an error status: nothing to relay.
    if ((first && line.find(" 200") == std::string_view::npos) || line.rfind("Sorry", 0) == 0) return EndAll();
    at = end + 2;
  }
  if (at < pending_.size() && pending_[at] == kSyncByte) {
    inTs_ = true;
    // Distribute appends its argument to pending_, so the packets are taken out first; otherwise
    // they would be in there twice.
    std::string rest = pending_.substr(at);
    pending_.clear();
    return Distribute(rest);
  }
  if (pending_.size() > kMaxTextBytes) return EndAll();
}

void ChannelStreamHub::Distribute(std::string_view bytes) {
  // Whole packets only, so a player that joins later starts on a packet boundary.
  pending_.append(bytes);
  // With 400 bytes pending, 376 go out and 24 stay for the next read.
  const size_t whole = pending_.size() / kPacket * kPacket;
  if (whole == 0) return;
  auto piece = std::make_shared<const std::string>(pending_, 0, whole);
  pending_.erase(0, whole);
  // A copy, because deliver can lead to a body being dropped, and Leave then erases from players_
  // during the loop.
  const auto players = players_;
  for (const auto& player : players) {
    Player& p = *player;
    if (p.ended) continue;
    std::shared_ptr<const std::string> mine = piece;
    if (p.awaitedService != 0) {
      const size_t at = FirstPatListing(*piece, p.awaitedService);
      // Until the wait is over the whole piece is skipped for this player; afterwards it begins at
      // the start of the current piece.
      if (at == std::string_view::npos && std::chrono::steady_clock::now() < p.awaitUntil) continue;
      p.awaitedService = 0;
      if (at != std::string_view::npos && at > 0) mine = std::make_shared<const std::string>(*piece, at);
    }
    if (p.queued + mine->size() > options_.playerBacklogLimit) {
      // Too far behind: dropped, its backlog freed; its answer ends when the server asks again.
      p.ended = true;
      p.queue.clear();
      p.queued = 0;
      std::erase(players_, player);
      continue;
    }
    if (auto deliver = std::move(p.waiting)) {
      // Cleared before the call, as deliver may ask for the next piece at once and set waiting
      // again; a moved-from std::function is not guaranteed to be empty.
      p.waiting = nullptr;
      p.handed = mine;
      deliver(*mine);
    } else {
      p.queue.push_back(mine);
      p.queued += mine->size();
    }
  }
  if (players_.empty()) CloseUpstream();
}

void ChannelStreamHub::EndAll() {
  // The connection is closed and players_ emptied before any deliver runs, so that a Join made
  // from one opens a new connection and is not ended by this loop.
  CloseUpstream();
  const auto players = std::move(players_);
  players_.clear();
  for (const auto& player : players) {
    player->ended = true;
    if (auto deliver = std::move(player->waiting)) {
      player->waiting = nullptr;
      deliver({});
    }
  }
}

void ChannelStreamHub::CloseUpstream() {
  // Makes outstanding callbacks stale, including a retry whose wait had already finished when
  // cancel is called.
  ++generation_;
  retry_.cancel();
  if (socket_) {
    boost::system::error_code ignored;
    socket_->close(ignored);
    socket_.reset();
  }
  pending_.clear();
  inTs_ = false;
}

}  // namespace portico
