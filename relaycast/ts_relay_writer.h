#pragma once
// The stream writer: while active it listens for up to six clients, selects the service's
// PIDs from the host, rebuilds its PAT and PMT and hands every client the same blocks of
// 64 packets.
//
// Locking: every operation below runs with the plug-in's Serial lock held by the caller
// (event codes, packet callback), except HandleMessage, which takes it itself because the
// receiver window calls it from its own thread. Socket events take the lock themselves.
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "relaycast/message_receiver.h"
#include "relaycast/pmt_parser.h"
#include "relaycast/psi_section_builder.h"
#include "relaycast/stream_socket_server.h"
#include "relaycast/tuner_record.h"

namespace relaycast {

struct PluginState;

class TsRelayWriter : public MessageReceiver {
 public:
  static constexpr int kDefaultPort = 7521;
  static constexpr int kMaxClients = 6;
  static constexpr int kBlockPackets = 64;
  static constexpr size_t kMaxBacklog = 4194304;
  static constexpr const char* kHeader =
      "HTTP/1.1 200 OK\r\nServer: Telarion (Windows)\r\nContent-Type: video/mpeg2\r\n\r\n";

  explicit TsRelayWriter(PluginState& plugin);
  // Call Shutdown first, under the lock; the destructor then waits for the socket thread.
  ~TsRelayWriter() override;
  void Shutdown();

  void SetActive(bool on);
  void SetPort(int port);
  void Retune(const TunerRecord& record);
  void HandlePacket(const uint8_t* packet, size_t length);
  void SendPacket(const uint8_t* packet);
  void HandleMessage(HostMessage& message, bool& handled) override;

  bool Active() const { return active_; }
  int Port() const { return port_; }
  bool ClientSeen() const { return client_seen_; }
  // The most bytes any client has waiting to be sent (for measurements).
  size_t LargestClientBacklog() const;
  // The port actually listened on, 0 when not listening.
  int ListeningPort() const { return server_ ? server_->LocalPort() : 0; }

 private:
  void StartListening();
  void StopListening();
  void SetBlockPackets(int count);
  void AddAudioPids();
  void QueueToClients(const uint8_t* data, size_t length);
  void HandOutBlock();
  void HandleClientConnect(StreamClient& client);

  PluginState& plugin_;
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::thread io_thread_;
  bool closing_ = false;

  bool active_ = false;
  // The block is shared with the client queues it was handed to, so it is never copied again.
  std::shared_ptr<std::vector<uint8_t>> block_;
  int block_size_ = 0;
  bool client_seen_ = false;
  int block_free_ = 0;
  size_t block_pos_ = 0;
  std::unique_ptr<StreamSocketServer> server_;
  std::unique_ptr<PsiSectionBuilder> section_builder_;
  std::unique_ptr<PmtParser> pmt_parser_;
  TunerRecord tuner_;
  int port_ = kDefaultPort;
};

}  // namespace relaycast
