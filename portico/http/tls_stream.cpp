#include "portico/http/tls_stream.h"

#include <openssl/bio.h>
#include <openssl/err.h>

#include <boost/asio/error.hpp>
#include <new>

namespace portico {
namespace {

// One socket read: a whole record of the largest size and its framing.
constexpr std::size_t kInputBytes = 17 * 1024;
// Framing and tag that TLS 1.2 and 1.3 add to a record, rounded up, and one record's size.
constexpr std::size_t kRecordOverhead = 64;
constexpr std::size_t kRecordBytes = 16 * 1024;
// One records buffer up to this size is kept for the next write: a keep-alive client asks for
// one file after another, and giving the memory back to the heap and taking it again each time
// costs page faults. A larger one (an answer of hundreds of KiB) is given back after its send.
constexpr std::size_t kKeptOutputBytes = 96 * 1024;

}  // namespace

TlsStream::TlsStream(boost::beast::tcp_stream next, boost::asio::ssl::context& context) : next_(std::move(next)) {
  ssl_ = SSL_new(context.native_handle());
  input_bio_ = BIO_new(BIO_s_mem());
  BIO* output = BIO_new(OutputMethod());
  if (!ssl_ || !input_bio_ || !output) {
    SSL_free(ssl_);
    BIO_free(input_bio_);
    BIO_free(output);
    throw std::bad_alloc();
  }
  BIO_set_mem_eof_return(input_bio_, -1);  // no bytes yet is "read more", not the end
  BIO_set_data(output, this);
  BIO_set_init(output, 1);
  SSL_set_bio(ssl_, input_bio_, output);  // owned by ssl_ from here
  SSL_set_accept_state(ssl_);
}

TlsStream::~TlsStream() { SSL_free(ssl_); }

// The records the library makes go straight to pending_, with no buffer of a fixed size between.
BIO_METHOD* TlsStream::OutputMethod() {
  static BIO_METHOD* const method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "portico TLS records");
    if (m) {
      BIO_meth_set_write(m, &TlsStream::OutputWrite);
      BIO_meth_set_ctrl(m, &TlsStream::OutputControl);
    }
    return m;
  }();
  return method;
}

int TlsStream::OutputWrite(BIO* bio, const char* data, int size) {
  auto* self = static_cast<TlsStream*>(BIO_get_data(bio));
  if (size <= 0) return 0;
  self->pending_.insert(self->pending_.end(), data, data + size);
  return size;
}

long TlsStream::OutputControl(BIO*, int command, long, void*) {
  return command == BIO_CTRL_FLUSH ? 1 : 0;  // nothing is held back to flush
}

namespace {

boost::system::error_code LibraryError() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return boost::asio::ssl::error::unspecified_system_error;
  return {static_cast<int>(code), boost::asio::error::get_ssl_category()};
}

}  // namespace

TlsStream::Outcome TlsStream::HandshakeStep() {
  ERR_clear_error();
  const int r = SSL_do_handshake(ssl_);
  if (r == 1) return Outcome::Done;
  const int why = SSL_get_error(ssl_, r);
  if (why == SSL_ERROR_WANT_READ) return Outcome::NeedInput;
  error_ = LibraryError();
  return Outcome::Failed;
}

TlsStream::Outcome TlsStream::ReadStep(void* data, std::size_t size, std::size_t& got) {
  ERR_clear_error();
  got = 0;
  if (SSL_read_ex(ssl_, data, size, &got) == 1) return Outcome::Done;
  const int why = SSL_get_error(ssl_, 0);
  if (why == SSL_ERROR_WANT_READ) return Outcome::NeedInput;
  if (why == SSL_ERROR_ZERO_RETURN) {
    ERR_clear_error();
    error_ = boost::asio::error::eof;  // the peer closed its side properly
  } else {
    error_ = LibraryError();
  }
  return Outcome::Failed;
}

bool TlsStream::WriteStep(const void* data, std::size_t size) {
  ERR_clear_error();
  std::size_t written = 0;
  // The output never refuses bytes, so the library takes all of them at once.
  if (SSL_write_ex(ssl_, data, size, &written) == 1 && written == size) return true;
  error_ = LibraryError();
  return false;
}

void TlsStream::ExpectWrite(std::size_t plaintextBytes) {
  pending_.reserve(pending_.size() + plaintextBytes + (plaintextBytes / kRecordBytes + 2) * kRecordOverhead);
}

boost::asio::mutable_buffer TlsStream::InputSpace() {
  if (input_.size() != kInputBytes) input_.resize(kInputBytes);
  return boost::asio::buffer(input_);
}

void TlsStream::Feed(std::size_t n) {
  if (n > 0) BIO_write(input_bio_, input_.data(), static_cast<int>(n));
}

bool TlsStream::TakeOutput() {
  if (pending_.empty()) return false;
  sending_.swap(pending_);  // pending_ goes on in sending_'s emptied memory
  return true;
}

void TlsStream::OutputSent() {
  sending_.clear();
  // The connection keeps one buffer: the one sent goes back to making records, unless a read
  // made some meanwhile.
  if (pending_.empty() && sending_.capacity() <= kKeptOutputBytes) pending_.swap(sending_);
  std::vector<char>().swap(sending_);
}

boost::system::error_code TlsStream::ReadEnd(const boost::system::error_code& ec) {
  // The socket ended without the peer's closing message: the stream was cut short.
  return ec == boost::asio::error::eof ? boost::system::error_code(boost::asio::ssl::error::stream_truncated) : ec;
}

}  // namespace portico
