#pragma once
// Base of objects that receive window messages through a hidden window of their own.
#include <cstdint>
#include <memory>
#include <string>

namespace relaycast {

struct HostMessage {
  uint32_t Msg = 0;
  uintptr_t WParam = 0;
  intptr_t LParam = 0;
  intptr_t Result = 0;
};

class MessageReceiver {
 public:
  // Registers `message_name`; the window opens with OpenWindow.
  explicit MessageReceiver(const std::string& message_name);
  virtual ~MessageReceiver();
  MessageReceiver(const MessageReceiver&) = delete;
  MessageReceiver& operator=(const MessageReceiver&) = delete;

  virtual void HandleMessage(HostMessage& message, bool& handled) = 0;

  // The window procedure: the handler first, the default answer otherwise.
  intptr_t Dispatch(HostMessage& message);
  uint32_t RelayMessage() const { return message_number_; }

 protected:
  // Opens the window; a descendant calls it last in its constructor, so no message
  // reaches a half-built object.
  void OpenWindow();
  // Closes the window; a descendant calls it first in its destructor.
  void DestroyWindow();

 private:
  struct Window;
  uint32_t message_number_ = 0;
  std::unique_ptr<Window> window_;
};

}  // namespace relaycast
