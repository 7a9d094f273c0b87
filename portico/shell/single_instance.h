#pragma once
// The single-instance step: the first start of the program holds a session-wide mutex and a
// message window marked 0x0BADF00D; a second start finds that window, hands it its command
// line in a 65,536-byte shared section and ends, and the first is brought to the front.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/named_mutex.h"

namespace boost::asio {
class io_context;
}

namespace platform {
class MessageWindow;
}

namespace portico {

class SingleInstance {
 public:
  static constexpr int64_t kWindowMark = 0x0BADF00D;
  static constexpr size_t kSectionSize = 65536;

  // Performs the step for the program file `programFile` started with `arguments`. A second
  // instance hands its command line over before the constructor returns.
  SingleInstance(const std::string& programFile, const std::vector<std::string>& arguments);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  bool IsSecondInstance() const { return !mutex_.has_value(); }
  // A second instance: whether a first instance's window took the hand-over.
  bool HandedOver() const { return handedOver_; }

  // First instance: serves the window's messages on `io` (the core thread).
  void Serve(boost::asio::io_context& io);

  // Another start's command line: the program path first, then its arguments.
  std::function<void(uint32_t paramCount, const std::vector<std::string>& paramStr)> OnOtherInstance;
  // The first instance is to come to the front (every hand-over, whatever its contents).
  std::function<void()> OnBringToFront;
  // A failure while receiving goes to the application's error handler.
  std::function<void(const std::string&)> OnError;

  // The strings of a section: zero-terminated, up to the first empty one.
  static std::vector<std::string> ReadStrings(const uint8_t* data, size_t size);
  // Lays the strings out as ReadStrings reads them; false when they do not fit.
  static bool WriteStrings(const std::vector<std::string>& strings, uint8_t* data, size_t size);

 private:
  void HandOver(const std::vector<std::string>& commandLine);
  void WatchWindow();

  std::string name_;
  std::optional<platform::NamedMutex> mutex_;
  uint32_t probeMessage_ = 0;
  uint32_t dataMessage_ = 0;
  std::unique_ptr<platform::MessageWindow> window_;
  struct Watch;
  std::unique_ptr<Watch> watch_;
  bool handedOver_ = false;
  bool destroying_ = false;
};

}  // namespace portico
