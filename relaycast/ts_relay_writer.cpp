/*
 * Relays the tuned service's packets to TCP clients, under the control of host messages.
 * HandlePacket passes each packet to the PMT parser and then to the section builder; packets the
 * builder does not take, and those it emits, are gathered in one block that is shared among the
 * clients when full. Sockets run on a thread of their own, and plugin_.Serial guards the state
 * between it and the host's calls. Activation starts the server first and then tunes.
 */
#include "relaycast/ts_relay_writer.h"

#include <algorithm>
#include <cstring>

#include "relaycast/host_abi.h"
#include "relaycast/plugin_state.h"

namespace relaycast {

// The work guard keeps run() from returning while no socket operation is pending. The window opens
// last, so messages meet a writer that is set up.
TsRelayWriter::TsRelayWriter(PluginState& plugin)
    : MessageReceiver(RELAYCAST_MESSAGE_NAME), plugin_(plugin), work_(io_.get_executor()) {
  block_ = std::make_shared<std::vector<uint8_t>>(2);
  block_pos_ = 0;
  plugin_.RequestedPIDs.clear();
  plugin_.Builder.PatVersionStep = 0;
  plugin_.Builder.ConvertAC3 = false;
  io_thread_ = std::thread([this] { io_.run(); });
  OpenWindow();
}

// Must not run with plugin_.Serial held: a socket handler waiting for that lock would keep the
// thread from ending, and the join would never return.
TsRelayWriter::~TsRelayWriter() {
  // No message may reach a half-destroyed writer.
  DestroyWindow();
  work_.reset();
  io_.stop();
  if (io_thread_.joinable()) io_thread_.join();
}

void TsRelayWriter::Shutdown() {
  SetActive(false);
  closing_ = true;
  // SetActive returns early if the host has not accepted the plug-in, so the server is dropped
  // here as well. Its destructor needs the serialising lock held.
  server_.reset();
}

void TsRelayWriter::HandleMessage(HostMessage& message, bool& handled) {
  if (message.Msg != RelayMessage()) return;
  {
    std::lock_guard lock(plugin_.Serial);
    if (!closing_) {
      switch (message.WParam) {
        case RELAYCAST_SET_PORT:
          SetPort(static_cast<int32_t>(message.LParam));
          break;
        case RELAYCAST_SET_AC3:
          // The parameter is read as a signed 32-bit value, so zero and negative numbers turn the
          // option off.
          plugin_.Builder.ConvertAC3 = static_cast<int32_t>(message.LParam) > 0;
          break;
        case RELAYCAST_SET_ACTIVE:
          SetActive(static_cast<int32_t>(message.LParam) > 0);
          break;
        default:
          break;
      }
    }
  }
  // The answer is 1 even for an unknown command or after Shutdown, when nothing was changed.
  message.Result = 1;
  handled = true;
}

void TsRelayWriter::SetActive(bool on) {
  if (!plugin_.HostAccepted || on == active_ || (on && closing_)) return;
  // Set before the start, because StartListening and Retune do their work only while active_ is
  // true.
  active_ = on;
  if (on) {
    try {
      StartListening();
      // Has to follow StartListening, which begins with StopListening and so discards the parser
      // and builder created here.
      Retune(plugin_.CurrentTuner);
    } catch (...) {
      active_ = false;
    }
  } else {
    plugin_.RemovePidFilters(8191);
    StopListening();
  }
}

void TsRelayWriter::StopListening() {
  // Until a client connects again, packets are ignored and the port may be changed.
  client_seen_ = false;
  server_.reset();
  pmt_parser_.reset();
  section_builder_.reset();
}

void TsRelayWriter::StartListening() {
  StopListening();
  if (!active_) return;
  try {
    StreamSocketServer::Events events;
    events.client_create = [](StreamClient& client) { client.SetNoDelay(); };
    events.client_connect = [this](StreamClient& client) { HandleClientConnect(client); };
    server_ = std::make_unique<StreamSocketServer>(io_, plugin_.Serial, std::move(events));
    SetBlockPackets(kBlockPackets);
    // Checked before the cast, which would turn 65536 into port 0.
    if (port_ < 0 || port_ > 65535) throw std::out_of_range("port");
    server_->Listen(static_cast<uint16_t>(port_), kMaxClients);
  } catch (...) {
    // Nobody can connect until the next start; the writer stays active.
  }
}

void TsRelayWriter::SetBlockPackets(int count) {
  // An unchanged size keeps the partly filled block; otherwise its contents are dropped.
  if (count == block_size_ / 188) return;
  block_size_ = count * 188;
  block_ = std::make_shared<std::vector<uint8_t>>(static_cast<size_t>(block_size_));
  block_free_ = block_size_;
  block_pos_ = 0;
}

void TsRelayWriter::HandleClientConnect(StreamClient& client) {
  client.SendLine(kHeader);
  // Hand the socket whole packets, as many as its send buffer holds.
  const size_t piece = client.SocketSendBufferSize() / 188 * 188;
  client.SetSendPieceSize(std::max<size_t>(piece, 188));
  // Stays set after the client leaves, until StopListening.
  client_seen_ = true;
}

void TsRelayWriter::SetPort(int port) {
  // Only stored here: the new port takes effect at the next StartListening. Once a client has been
  // seen the request is ignored.
  if (port != port_ && !client_seen_) port_ = port;
}

// While inactive only the record is kept. Otherwise filters, parser and builder are set up anew,
// so no PID of the previous service stays allowed.
void TsRelayWriter::Retune(const TunerRecord& record) {
  if (active_) {
    plugin_.RemovePidFilters(8191);
    pmt_parser_.reset();
    section_builder_.reset();
    plugin_.RequestedPIDs.clear();
    pmt_parser_ = std::make_unique<PmtParser>();
    pmt_parser_->Init(record);
    section_builder_ = std::make_unique<PsiSectionBuilder>(
        record, [this](const uint8_t* packet) { SendPacket(packet); }, plugin_.Builder);
    plugin_.AddPidFilter(0);
    if (IsValidPid(record.AudioPID())) {
      plugin_.AddPidFilter(record.AudioPID());
      section_builder_->Allow(record.AudioPID());
    }
    if (IsValidPid(record.VideoPID())) {
      plugin_.AddPidFilter(record.VideoPID());
      section_builder_->Allow(record.VideoPID());
    }
    // The PCR PID is requested but not allowed in the builder: a separate one is relayed without
    // being listed as a stream. If video carries the PCR, its filter already exists.
    if (IsValidPid(record.PcrPID()) && record.PcrPID() != record.VideoPID()) plugin_.AddPidFilter(record.PcrPID());
    if (IsValidPid(record.PmtPID())) plugin_.AddPidFilter(record.PmtPID());
  }
  tuner_ = record;
}

void TsRelayWriter::HandlePacket(const uint8_t* packet, size_t length) {
  if (!active_ || !client_seen_) return;
  // The parser goes first, so audio PIDs it finds in a PMT are allowed before the builder sees the
  // same packet.
  if (pmt_parser_ && pmt_parser_->Feed(packet)) AddAudioPids();
  if (!section_builder_ || !section_builder_->Feed(packet)) QueueToClients(packet, length);
}

void TsRelayWriter::SendPacket(const uint8_t* packet) { QueueToClients(packet, 188); }

void TsRelayWriter::AddAudioPids() {
  const auto& requested = plugin_.RequestedPIDs;
  for (int i = 0; i < pmt_parser_->AudioCount; ++i) {
    const uint16_t pid = pmt_parser_->AudioPIDs[i];
    // Skips PIDs already requested and the tuned audio PID, which Retune has added.
    if (std::find(requested.begin(), requested.end(), pid) != requested.end() || pid == tuner_.AudioPID()) continue;
    plugin_.AddPidFilter(pid);
    if (section_builder_) section_builder_->Allow(pid);
  }
}

void TsRelayWriter::QueueToClients(const uint8_t* data, size_t length) {
  if (!active_ || !client_seen_) return;
  if (!server_ || server_->ClientCount() <= 0) return;
  while (length > 0) {
    // Data may straddle two blocks: with 100 bytes free, a 188-byte packet puts 100 in this block,
    // which is handed out, and 88 in the next.
    const size_t n = std::min(length, static_cast<size_t>(block_free_));
    std::memcpy(block_->data() + block_pos_, data, n);
    block_pos_ += n;
    block_free_ -= static_cast<int>(n);
    if (block_free_ == 0) HandOutBlock();
    data += n;
    length -= n;
  }
}

size_t TsRelayWriter::LargestClientBacklog() const {
  size_t largest = 0;
  if (server_)
    for (int i = 0; i < server_->ClientCount(); ++i) largest = std::max(largest, server_->Client(i).QueuedBytes());
  return largest;
}

void TsRelayWriter::HandOutBlock() {
  SharedBytes shared = block_;
  // Send closes a failed client only later, so the indexes stay valid during the walk.
  for (int i = server_->ClientCount() - 1; i >= 0; --i) {
    StreamClient& client = server_->Client(i);
    if (!client.Connected()) continue;
    // A client that cannot keep up loses its backlog rather than holding memory without bound.
    if (client.QueuedBytes() > kMaxBacklog) client.DiscardQueued();
    client.Send(shared);
  }
  // Released before the count is taken, or it would never be 1. If the sockets took everything at
  // once, the block is reused; otherwise refilling it would overwrite bytes still queued.
  shared.reset();
  // Clients still holding the block keep it; fill a fresh one.
  if (block_.use_count() > 1) block_ = std::make_shared<std::vector<uint8_t>>(static_cast<size_t>(block_size_));
  block_free_ = block_size_;
  block_pos_ = 0;
}

}  // namespace relaycast
