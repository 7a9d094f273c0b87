#pragma once
// Message windows between processes of one session. Each receiving window is a Unix stream
// socket in <runtime>/windows/, named after its handle. A message (number, wParam, lParam and
// optionally one file descriptor) is sent as a small frame and answered with a 64-bit result.
// Registered message names map to the same number >= 0xC000 in every process.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/unique_fd.h"

namespace platform {

using WindowHandle = uint64_t;  // 0 is no window
using Milliseconds = std::chrono::milliseconds;

// Same name (ASCII case ignored) gives the same number in every process, in 0xC000..0xFFFF.
uint32_t RegisterWindowMessage(std::string_view name);

struct WindowMessage {
  uint32_t message = 0;
  int64_t wParam = 0;
  int64_t lParam = 0;
  UniqueFd attachedFd;  // a descriptor sent with the message (a shared section); may be empty
};

// Returns the message's result.
using WindowProcedure = std::function<int64_t(WindowMessage&)>;

class MessageWindow {
 public:
  explicit MessageWindow(WindowProcedure procedure);
  ~MessageWindow();
  MessageWindow(const MessageWindow&) = delete;
  MessageWindow& operator=(const MessageWindow&) = delete;

  WindowHandle Handle() const { return handle_; }

  // For an owner that runs its own loop: Fd() turns readable when a sender connects; then
  // ServeOne handles that one message. ServeOne(timeout) also waits up to `timeout` for one.
  // Returns whether a message was handled.
  int Fd() const { return listener_.Get(); }
  bool ServeOne(Milliseconds timeout = Milliseconds(0));

  // Alternatively: a thread of the window's own runs the procedure for every message until
  // the window is destroyed.
  void StartThread();

  // The window's user-data word; other processes read it with GetWindowUserData.
  void SetUserData(int64_t value) { userData_ = value; }
  int64_t UserData() const { return userData_; }

 private:
  friend std::optional<int64_t> SendMessageTimeout(WindowHandle, uint32_t, int64_t, int64_t, Milliseconds, int);
  int64_t CallProcedure(WindowMessage& message);

  WindowProcedure procedure_;
  WindowHandle handle_ = 0;
  std::filesystem::path path_;
  UniqueFd listener_;
  UniqueFd wake_;  // eventfd that ends the window's thread
  std::atomic<int64_t> userData_{0};
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  std::atomic<std::thread::id> servingThread_;
};

// Sends a message and waits up to `timeout` for its result; nullopt when the window is gone,
// does not answer in time or refuses the message. `fd`, when not -1, travels with the message
// (duplicated into the receiver). A window of this process served by the calling thread gets
// its procedure called directly, as that thread could not answer a socket meanwhile.
std::optional<int64_t> SendMessageTimeout(WindowHandle window, uint32_t message, int64_t wParam, int64_t lParam,
                                          Milliseconds timeout, int fd = -1);

std::optional<int64_t> GetWindowUserData(WindowHandle window, Milliseconds timeout);

// Every window of the session, live or not yet found dead.
std::vector<WindowHandle> EnumerateWindows();

// Sends to each window in turn, waiting up to `timeout` for each; windows that are gone are
// skipped (and their socket files removed). Returns how many answered.
size_t BroadcastMessage(uint32_t message, int64_t wParam, int64_t lParam, Milliseconds timeout);

}  // namespace platform
