/*
 * Lets one running copy of a program receive the command lines of later starts. The constructor
 * tries to take a mutex named after the program file: the winner creates a message window, and a
 * loser looks for that window, sends its command line through shared memory and is done. The
 * winner must then call Serve, which ties the window's descriptor to the io_context so that
 * messages are handled there and reach the callbacks. Both sides depend on the same names, window
 * mark, section size and string layout.
 */
#include "portico/shell/single_instance.h"

#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <cctype>
#include <cstring>
#include <thread>

#include "platform/shared_section.h"
#include "platform/window_messages.h"

namespace portico {

// Owns the duplicated descriptor that Serve makes. Cancelling completes a pending wait with an
// error, and WatchWindow's handler tests that error before it reads any member. The error_code
// overloads keep the destructor from throwing.
struct SingleInstance::Watch {
  Watch(boost::asio::io_context& io, int fd) : descriptor(io, fd) {}
  ~Watch() {
    boost::system::error_code ec;
    descriptor.cancel(ec);
    descriptor.close(ec);
  }
  boost::asio::posix::stream_descriptor descriptor;
};

namespace {
constexpr char kDataMessageName[] = "DIVIraveraRunOnce";
// The limit applies to each call separately, so a window that hangs delays a second start but
// cannot block it for good.
constexpr platform::Milliseconds kProbeTimeout{1000};
}  // namespace

// The bytes "a", 0, "bc", 0, 0 give {"a", "bc"}. If the last string has no terminator, it runs to
// the end of the buffer; `pos` then passes `size` and the loop ends, so nothing beyond `size` is
// read.
std::vector<std::string> SingleInstance::ReadStrings(const uint8_t* data, size_t size) {
  std::vector<std::string> strings;
  size_t pos = 0;
  while (pos < size && data[pos] != 0) {
    const void* end = std::memchr(data + pos, 0, size - pos);
    size_t len = end ? static_cast<const uint8_t*>(end) - (data + pos) : size - pos;
    strings.emplace_back(reinterpret_cast<const char*>(data + pos), len);
    pos += len + 1;
  }
  return strings;
}

bool SingleInstance::WriteStrings(const std::vector<std::string>& strings, uint8_t* data, size_t size) {
  // The 1 is for the closing empty string: {"ab", "c"} needs 1 + 3 + 2 = 6 bytes. Everything is
  // checked before the first write, so a false result leaves the buffer untouched.
  size_t need = 1;
  for (const std::string& s : strings) {
    if (s.empty() || s.find('\0') != std::string::npos) return false;  // would end the list early
    need += s.size() + 1;
  }
  if (need > size) return false;
  size_t pos = 0;
  for (const std::string& s : strings) {
    std::memcpy(data + pos, s.data(), s.size());
    pos += s.size();
    data[pos++] = 0;
  }
  data[pos] = 0;
  return true;
}

SingleInstance::SingleInstance(const std::string& programFile, const std::vector<std::string>& arguments) {
  // Without a slash rfind returns npos, and npos + 1 wraps to 0, so the whole string is used.
  // "/opt/x/portico" becomes "PORTICO"; copies in different directories therefore count as the
  // same program.
  std::string base = programFile.substr(programFile.rfind('/') + 1);
  for (char c : base) name_ += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  mutex_ = platform::NamedMutex::TryAcquire(name_);
  probeMessage_ = platform::RegisterWindowMessage(name_);
  dataMessage_ = platform::RegisterWindowMessage(kDataMessageName);
  // A second instance returns without a window, which is why Serve has to tolerate a null window_.
  if (!mutex_) {
    std::vector<std::string> commandLine{programFile};
    commandLine.insert(commandLine.end(), arguments.begin(), arguments.end());
    HandOver(commandLine);
    return;
  }
  window_ = std::make_unique<platform::MessageWindow>([this](platform::WindowMessage& m) -> int64_t {
    // Echoing the message's own number tells the sender that this window belongs to the same
    // program; other unknown messages get 0.
    if (m.message == probeMessage_) return probeMessage_;
    if (m.message != dataMessage_) return 0;
    try {
      // No descriptor is attached when the sender's command line could not be laid out; the window
      // is still brought to the front.
      if (m.attachedFd) {
        platform::SharedSection section = platform::SharedSection::MapReadOnly(std::move(m.attachedFd), kSectionSize);
        std::vector<std::string> strings = ReadStrings(section.Data(), section.Size());
        if (OnOtherInstance && !destroying_ && !strings.empty())
          OnOtherInstance(static_cast<uint32_t>(strings.size() - 1), strings);
      }
      if (OnBringToFront && !destroying_) OnBringToFront();
    } catch (const std::exception& e) {
      if (OnError) OnError(e.what());
    }
    return 0;
  });
  window_->SetUserData(kWindowMark);
}

SingleInstance::~SingleInstance() {
  // Set first, so that a message handled during teardown no longer reaches the callbacks. The
  // watcher goes before the window it serves.
  destroying_ = true;
  watch_.reset();
  window_.reset();
}

void SingleInstance::HandOver(const std::vector<std::string>& commandLine) {
  // Give a first instance that is just starting the moment to set up its window.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  for (platform::WindowHandle w : platform::EnumerateWindows()) {
    // The mark is the same for every program using this class, so the probe, whose number comes
    // from the program's name, has to confirm the match.
    if (platform::GetWindowUserData(w, kProbeTimeout) != kWindowMark) continue;
    if (platform::SendMessageTimeout(w, probeMessage_, 0, 0, kProbeTimeout) != int64_t{probeMessage_}) continue;
    platform::SharedSection section = platform::SharedSection::Create(kSectionSize);
    // A command line too long for the section is not handed over; the first instance still
    // comes to the front.
    const bool fits = WriteStrings(commandLine, section.Data(), section.Size());
    // The search ends at the first matching window whether or not it replies; handedOver_ records
    // whether a reply came.
    handedOver_ = platform::SendMessageTimeout(w, dataMessage_, 0, ::getpid(), kProbeTimeout,
                                               fits ? section.Fd() : -1)
                      .has_value();
    return;
  }
}

void SingleInstance::Serve(boost::asio::io_context& io) {
  if (!window_) return;
  // The stream_descriptor closes what it is given, so it gets a duplicate and window_ keeps its
  // own descriptor.
  int fd = ::dup(window_->Fd());
  if (fd < 0) return;
  watch_ = std::make_unique<Watch>(io, fd);
  WatchWindow();
}

void SingleInstance::WatchWindow() {
  // A wait completes only once, so the handler starts the next one after serving a message.
  watch_->descriptor.async_wait(boost::asio::posix::stream_descriptor::wait_read,
                                [this](const boost::system::error_code& ec) {
                                  if (ec || destroying_ || !window_) return;
                                  window_->ServeOne();
                                  WatchWindow();
                                });
}

}  // namespace portico
