#include "relaycast/message_receiver.h"

namespace relaycast {

// Interim: the hidden window joins once the platform's window messaging is available.
struct TCustomMessageReceiver::Window {};

TCustomMessageReceiver::TCustomMessageReceiver(const std::string&) {}

TCustomMessageReceiver::~TCustomMessageReceiver() { DestroyWindow(); }

void TCustomMessageReceiver::DestroyWindow() { window_.reset(); }

intptr_t TCustomMessageReceiver::Dispatch(TMessage& message) {
  bool handled = false;
  HandleMessage(message, handled);
  if (!handled) message.Result = 0;  // what the default procedure answers for a message it does not know
  return message.Result;
}

}  // namespace relaycast
