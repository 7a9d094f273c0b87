#pragma once
// TLS over a connection's TCP stream, with the records made and taken in memory. A write
// encrypts all it is given and hands the records to the socket in one send; a stream over a
// record-sized buffer pair (Asio's) sends each 16 KiB record by itself and copies it twice on
// the way. Used by ServerStream for HTTPS.
//
// At most one read and one write may be under way at a time (after the handshake). A read
// never sends, so that the two never write to the socket at once: what the library has to
// say while reading (a warning alert, say) waits in memory for the next write.

#include <openssl/ssl.h>

#include <boost/asio/compose.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <cstddef>
#include <limits>
#include <vector>

namespace portico {

class TlsStream {
 public:
  TlsStream(boost::beast::tcp_stream next, boost::asio::ssl::context& context);
  ~TlsStream();
  TlsStream(const TlsStream&) = delete;
  TlsStream& operator=(const TlsStream&) = delete;

  boost::beast::tcp_stream& next_layer() { return next_; }

  // The server side of the handshake; call once before the first read or write.
  template <class Handler>
  auto async_handshake(Handler&& handler) {
    return boost::asio::async_compose<Handler, void(boost::system::error_code)>(HandshakeOp{*this}, handler, next_);
  }

  template <class MutableBuffers, class Handler>
  auto async_read_some(const MutableBuffers& buffers, Handler&& handler) {
    return boost::asio::async_compose<Handler, void(boost::system::error_code, std::size_t)>(
        ReadOp<MutableBuffers>{*this, buffers}, handler, next_);
  }

  // Takes up to kMaxWriteBytes of the buffers; completes when their records have been sent.
  template <class ConstBuffers, class Handler>
  auto async_write_some(const ConstBuffers& buffers, Handler&& handler) {
    return boost::asio::async_compose<Handler, void(boost::system::error_code, std::size_t)>(
        WriteOp<ConstBuffers>{*this, buffers}, handler, next_);
  }

  // Plaintext bytes one write takes at most: a static file's piece and its header together,
  // and a bound on the records held in memory.
  static constexpr std::size_t kMaxWriteBytes = 256 * 1024;

 private:
  enum class Outcome { Done, NeedInput, Failed };

  // The steps, run between the socket's reads and writes; `error_` tells why one failed.
  Outcome HandshakeStep();
  Outcome ReadStep(void* data, std::size_t size, std::size_t& got);
  bool WriteStep(const void* data, std::size_t size);
  void ExpectWrite(std::size_t plaintextBytes);  // room for its records, made once
  // The socket's bytes, `n` of them in input_, handed to the library.
  void Feed(std::size_t n);
  boost::asio::mutable_buffer InputSpace();
  // Moves the records made so far to sending_; false when there are none.
  bool TakeOutput();
  void OutputSent();
  static boost::system::error_code ReadEnd(const boost::system::error_code& ec);

  static int OutputWrite(BIO* bio, const char* data, int size);
  static long OutputControl(BIO* bio, int command, long number, void* pointer);
  static BIO_METHOD* OutputMethod();

  // All the records in as few sends as the socket allows (Asio's own condition would send
  // them 64 KiB at a time).
  struct SendAll {
    std::size_t operator()(const boost::system::error_code& ec, std::size_t) const {
      return ec ? 0 : std::numeric_limits<std::size_t>::max();
    }
  };

  struct HandshakeOp {
    TlsStream& s;
    enum { Starting, Reading, Writing, Posted } state = Starting;
    boost::system::error_code failure{};

    template <class Self>
    void operator()(Self& self, boost::system::error_code ec = {}, std::size_t n = 0) {
      if (state == Posted) return self.complete(failure);
      if (state == Writing) {
        s.OutputSent();
        if (ec) return self.complete(ec);
        if (failure) return self.complete(failure);  // its alert has gone out
      } else if (state == Reading) {
        if (ec) return self.complete(ReadEnd(ec));
        s.Feed(n);
      }
      const Outcome outcome = s.HandshakeStep();
      if (outcome == Outcome::Failed) failure = s.error_;
      if (s.TakeOutput()) {
        state = Writing;
        return boost::asio::async_write(s.next_, boost::asio::buffer(s.sending_), SendAll{}, std::move(self));
      }
      if (outcome == Outcome::NeedInput) {
        state = Reading;
        return s.next_.async_read_some(s.InputSpace(), std::move(self));
      }
      if (state != Starting) return self.complete(failure);
      // Ended without touching the socket: the handler is not called from inside the call.
      state = Posted;
      boost::asio::post(std::move(self));
    }
  };

  template <class MutableBuffers>
  struct ReadOp {
    TlsStream& s;
    MutableBuffers buffers;
    enum { Starting, Reading, Posted } state = Starting;
    boost::system::error_code result{};
    std::size_t got = 0;

    template <class Self>
    void operator()(Self& self, boost::system::error_code ec = {}, std::size_t n = 0) {
      if (state == Posted) return self.complete(result, got);
      if (state == Reading) {
        if (ec) return self.complete(ReadEnd(ec), 0);
        s.Feed(n);
      }
      boost::asio::mutable_buffer target;
      for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers); ++it)
        if (boost::asio::mutable_buffer b(*it); b.size() > 0) {
          target = b;
          break;
        }
      Outcome outcome = target.size() == 0 ? Outcome::Done : s.ReadStep(target.data(), target.size(), got);
      if (outcome == Outcome::NeedInput) {
        state = Reading;
        return s.next_.async_read_some(s.InputSpace(), std::move(self));
      }
      if (outcome == Outcome::Failed) result = s.error_;
      if (state == Reading) return self.complete(result, got);
      // Answered from bytes already here: the handler is not called from inside the call.
      state = Posted;
      boost::asio::post(std::move(self));
    }
  };

  template <class ConstBuffers>
  struct WriteOp {
    TlsStream& s;
    ConstBuffers buffers;
    enum { Starting, Writing } state = Starting;
    boost::system::error_code result{};
    std::size_t taken = 0;

    template <class Self>
    void operator()(Self& self, boost::system::error_code ec = {}, std::size_t = 0) {
      if (state == Writing) {
        s.OutputSent();
        return self.complete(ec ? ec : result, ec ? 0 : taken);
      }
      std::size_t total = 0;
      for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers); ++it)
        total += boost::asio::const_buffer(*it).size();
      s.ExpectWrite(std::min(total, kMaxWriteBytes));
      for (auto it = boost::asio::buffer_sequence_begin(buffers);
           it != boost::asio::buffer_sequence_end(buffers) && taken < kMaxWriteBytes; ++it) {
        boost::asio::const_buffer b(*it);
        const std::size_t size = std::min(b.size(), kMaxWriteBytes - taken);
        if (size == 0) continue;
        if (!s.WriteStep(b.data(), size)) {
          result = s.error_;
          break;
        }
        taken += size;
      }
      state = Writing;
      if (s.TakeOutput()) return boost::asio::async_write(s.next_, boost::asio::buffer(s.sending_), SendAll{}, std::move(self));
      boost::asio::post(std::move(self));
    }
  };

  boost::beast::tcp_stream next_;
  SSL* ssl_ = nullptr;
  BIO* input_bio_ = nullptr;          // the library reads the peer's records from here
  std::vector<char> input_;           // one socket read
  std::vector<char> pending_;         // records made, not yet handed to the socket
  std::vector<char> sending_;         // records the socket is sending now
  boost::system::error_code error_;  // why the last step failed
};

}  // namespace portico
