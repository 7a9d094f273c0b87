#include "relaycast/message_receiver.h"

#include "platform/window_messages.h"

namespace relaycast {

struct MessageReceiver::Window {
  explicit Window(platform::WindowProcedure procedure) : window(std::move(procedure)) { window.StartThread(); }
  platform::MessageWindow window;
};

MessageReceiver::MessageReceiver(const std::string& message_name)
    : message_number_(platform::RegisterWindowMessage(message_name)) {}

void MessageReceiver::OpenWindow() {
  try {
    window_ = std::make_unique<Window>([this](platform::WindowMessage& m) {
      HostMessage message;
      message.Msg = m.message;
      message.WParam = static_cast<uintptr_t>(m.wParam);
      message.LParam = static_cast<intptr_t>(m.lParam);
      return static_cast<int64_t>(Dispatch(message));
    });
  } catch (const std::exception&) {
    // Without a window nobody can reach the writer; the plug-in still loads and runs.
  }
}

MessageReceiver::~MessageReceiver() { DestroyWindow(); }

void MessageReceiver::DestroyWindow() { window_.reset(); }

intptr_t MessageReceiver::Dispatch(HostMessage& message) {
  bool handled = false;
  HandleMessage(message, handled);
  if (!handled) message.Result = 0;  // the default procedure's answer to a message it does not know
  return message.Result;
}

}  // namespace relaycast
