/*
 * Passes small messages between processes over Unix sockets and answers them with 64-bit results.
 * On the sending side Exchange connects to the socket named after the handle, sends one Frame and
 * reads the result. On the other side ServeOne accepts the connection, checks its user, receives
 * the frame and calls the procedure or reads the user data. One connection carries one message,
 * and closing it unanswered tells the sender of a refusal. Windows of this process also stand in a
 * map under a mutex, so that SendMessageTimeout can call a window of its own thread directly and
 * GetWindowUserData can skip the socket.
 */
#include "platform/window_messages.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/runtime_dir.h"
#include "platform/unix_socket.h"

namespace platform {

namespace {

constexpr uint32_t kMagic = 0x314D5754;  // "TWM1"
enum class FrameKind : uint32_t { Send = 1, GetUserData = 2 };

// Travels as raw memory, which works because both ends run on one machine. The four 32-bit fields
// fill 16 bytes, so the 64-bit ones follow without padding and the frame is 32 bytes long.
struct Frame {
  uint32_t magic;
  uint32_t kind;
  uint32_t message;
  uint32_t reserved;
  int64_t wParam;
  int64_t lParam;
};

// A sender that connects but never sends must not hold the window up for long.
constexpr Milliseconds kReceiveTimeout(1000);

// The mutex and the map are created at first use, at the latest in a window's constructor. They
// are therefore complete before that window is, and outlive it even when it is a static object.
std::mutex& LocalWindowsMutex() {
  static std::mutex m;
  return m;
}
std::map<WindowHandle, MessageWindow*>& LocalWindows() {
  static std::map<WindowHandle, MessageWindow*> windows;
  return windows;
}

std::filesystem::path WindowsDir() { return RuntimeSubdir("windows"); }

std::string HandleName(WindowHandle h) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%016" PRIx64, h);
  return buf;
}

// Refuses what HandleName would not write for a window: another length, upper-case digits, or
// zero. Sixteen digits of four bits fill 64 bits exactly, so h cannot overflow.
std::optional<WindowHandle> ParseHandleName(const std::string& name) {
  if (name.size() != 16) return std::nullopt;
  WindowHandle h = 0;
  for (char c : name) {
    int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
    if (d < 0) return std::nullopt;
    h = h * 16 + static_cast<unsigned>(d);
  }
  return h == 0 ? std::nullopt : std::optional<WindowHandle>(h);
}

WindowHandle NewHandle() {
  static std::atomic<uint32_t> sequence{0};
  // The process id keeps handles of different processes apart. Process 0x1234 gives its first
  // window 0x1234000001, whose file is "0000001234000001". The sequence wraps after 24 bits, so it
  // cannot spill into the process id.
  return (static_cast<uint64_t>(::getpid()) << 24) | (++sequence & 0xFFFFFF);
}

bool ReadExactly(int fd, void* data, size_t size, Milliseconds timeout) {
  auto* p = static_cast<char*>(data);
  while (size > 0) {
    // The time-out starts anew for each piece, so it limits the silence between pieces and not the
    // whole read.
    if (!WaitReadable(fd, timeout)) return false;
    ssize_t n = ::recv(fd, p, size, 0);
    if (n < 0 && errno == EINTR) continue;
    // 0 means that the peer closed the connection with bytes still owed.
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool WriteExactly(int fd, const void* data, size_t size) {
  auto* p = static_cast<const char*>(data);
  while (size > 0) {
    // Without MSG_NOSIGNAL, writing to a peer that has closed would raise SIGPIPE, which ends the
    // process by default.
    ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// The frame and, with it, at most one descriptor.
bool SendFrame(int sock, const Frame& frame, int fd) {
  iovec iov{const_cast<Frame*>(&frame), sizeof frame};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  // Without a descriptor msg_control stays null and the frame goes out as plain data. With one,
  // the kernel gives the receiver a duplicate, and fd stays the caller's to close.
  if (fd >= 0) {
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
  }
  for (;;) {
    ssize_t n = ::sendmsg(sock, &msg, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n == static_cast<ssize_t>(sizeof frame)) return true;
    if (n <= 0) return false;
    // Partial send of a 32-byte frame on a local socket; finish it without the descriptor.
    return WriteExactly(sock, reinterpret_cast<const char*>(&frame) + n, sizeof frame - static_cast<size_t>(n));
  }
}

bool ReceiveFrame(int sock, Frame& frame, UniqueFd& fd) {
  if (!WaitReadable(sock, kReceiveTimeout)) return false;
  iovec iov{&frame, sizeof frame};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  // Has room for more descriptors than the one in use, so that a few extra ones arrive here and
  // can be closed below.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)];
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  ssize_t n;
  do n = ::recvmsg(sock, &msg, MSG_CMSG_CLOEXEC);
  while (n < 0 && errno == EINTR);
  if (n <= 0) return false;
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    // cmsg_len counts the header too: where CMSG_LEN(0) is 16, a length of 24 means (24 - 16) / 4
    // = 2 descriptors.
    size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t i = 0; i < count; ++i) {
      int received;
      std::memcpy(&received, CMSG_DATA(c) + i * sizeof(int), sizeof received);
      if (!fd) fd.Reset(received);
      else ::close(received);  // only one travels with a message
    }
  }
  // Tested after the loop, so that the descriptors that did arrive already have an owner or are
  // closed.
  if (msg.msg_flags & MSG_CTRUNC) return false;
  if (static_cast<size_t>(n) < sizeof frame &&
      !ReadExactly(sock, reinterpret_cast<char*>(&frame) + n, sizeof frame - static_cast<size_t>(n), kReceiveTimeout))
    return false;
  return frame.magic == kMagic;
}

// Finds a window of this process whichever thread serves it; the caller compares servingThread_
// itself.
MessageWindow* LocalWindowServedHere(WindowHandle window) {
  std::lock_guard lock(LocalWindowsMutex());
  auto it = LocalWindows().find(window);
  if (it == LocalWindows().end()) return nullptr;
  return it->second;
}

std::optional<int64_t> Exchange(WindowHandle window, const Frame& frame, Milliseconds timeout, int fd) {
  std::filesystem::path path;
  try {
    path = WindowsDir() / HandleName(window);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  UniqueFd sock;
  auto started = std::chrono::steady_clock::now();
  ConnectResult r = ConnectUnix(path, timeout, sock);
  if (r == ConnectResult::NoListener) {
    ::unlink(path.c_str());  // its owner is gone
    return std::nullopt;
  }
  if (r != ConnectResult::Connected) return std::nullopt;
  if (!WaitWritable(sock.Get(), timeout) || !SendFrame(sock.Get(), frame, fd)) return std::nullopt;
  // The time spent on connecting and sending comes off the wait for the result: of 1000 ms with
  // 300 used, 700 remain. When nothing is left, the wait of 0 still picks up an answer that has
  // already arrived.
  auto left = timeout - std::chrono::duration_cast<Milliseconds>(std::chrono::steady_clock::now() - started);
  int64_t result = 0;
  if (!ReadExactly(sock.Get(), &result, sizeof result, std::max(left, Milliseconds(0)))) return std::nullopt;
  return result;
}

}  // namespace

uint32_t RegisterWindowMessage(std::string_view name) {
  // FNV-1a over the lower-cased name, folded into the registered-message range.
  uint32_t h = 2166136261u;
  for (char c : name) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u >= 'A' && u <= 'Z') u = static_cast<unsigned char>(u - 'A' + 'a');
    h = (h ^ u) * 16777619u;
  }
  // The mask keeps 14 bits, 0 to 0x3FFF, so the sum stays within 0xC000 to 0xFFFF. Different names
  // can share a number, as there are only 16384 of them.
  return 0xC000u + ((h ^ (h >> 14)) & 0x3FFFu);
}

MessageWindow::MessageWindow(WindowProcedure procedure) : procedure_(std::move(procedure)) {
  handle_ = NewHandle();
  path_ = WindowsDir() / HandleName(handle_);
  listener_ = ListenUnix(path_);
  // Non-blocking, so that a sender that gave up between poll and accept cannot stall us.
  int flags = ::fcntl(listener_.Get(), F_GETFL);
  ::fcntl(listener_.Get(), F_SETFL, flags | O_NONBLOCK);
  wake_.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  servingThread_ = std::this_thread::get_id();
  std::lock_guard lock(LocalWindowsMutex());
  LocalWindows()[handle_] = this;
}

MessageWindow::~MessageWindow() {
  {
    // GetWindowUserData reads under the same lock, so once the entry is erased it can no longer
    // reach this window.
    std::lock_guard lock(LocalWindowsMutex());
    LocalWindows().erase(handle_);
  }
  // Set before the wake-up, so that the thread sees it when poll returns. A thread cannot join
  // itself, so a window with its own thread must not be destroyed from within its procedure.
  stopping_ = true;
  if (thread_.joinable()) {
    uint64_t one = 1;
    (void)!::write(wake_.Get(), &one, sizeof one);
    thread_.join();
  }
  ::unlink(path_.c_str());
}

void MessageWindow::StartThread() {
  if (thread_.joinable()) return;
  // From now on only the window's thread may call the procedure directly; until it runs,
  // every sender goes through the socket, which that thread will serve.
  servingThread_ = std::thread::id();
  thread_ = std::thread([this] {
    servingThread_ = std::this_thread::get_id();
    while (!stopping_) ServeOne(Milliseconds(-1));
  });
}

// A window without a procedure still answers, with 0, so its sender does not take it for dead.
int64_t MessageWindow::CallProcedure(WindowMessage& message) { return procedure_ ? procedure_(message) : 0; }

bool MessageWindow::ServeOne(Milliseconds timeout) {
  pollfd fds[2] = {{listener_.Get(), POLLIN, 0}, {wake_.Get(), POLLIN, 0}};
  int n;
  do n = ::poll(fds, 2, timeout.count() < 0 ? -1 : static_cast<int>(timeout.count()));
  while (n < 0 && errno == EINTR);
  // A wake-up through wake_ alone also ends here; the thread's loop then tests stopping_.
  if (n <= 0 || !(fds[0].revents & POLLIN)) return false;

  UniqueFd conn(::accept4(listener_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
  if (!conn || !PeerIsSameUser(conn.Get())) return false;
  Frame frame{};
  WindowMessage message;
  if (!ReceiveFrame(conn.Get(), frame, message.attachedFd)) return false;

  int64_t result = 0;
  switch (static_cast<FrameKind>(frame.kind)) {
    case FrameKind::Send:
      message.message = frame.message;
      message.wParam = frame.wParam;
      message.lParam = frame.lParam;
      result = CallProcedure(message);
      break;
    case FrameKind::GetUserData:
      // Answered from the atomic word without calling the procedure, so reading it has no side
      // effects in the owner.
      result = userData_;
      break;
    default:
      // An unknown kind gets no answer: conn closes on return, and the sender's read ends in
      // nullopt.
      return false;
  }
  WriteExactly(conn.Get(), &result, sizeof result);
  return true;
}

std::optional<int64_t> SendMessageTimeout(WindowHandle window, uint32_t message, int64_t wParam, int64_t lParam,
                                          Milliseconds timeout, int fd) {
  if (window == 0) return std::nullopt;
  if (MessageWindow* local = LocalWindowServedHere(window);
      local && local->servingThread_.load() == std::this_thread::get_id()) {
    WindowMessage m;
    m.message = message;
    m.wParam = wParam;
    m.lParam = lParam;
    // The message closes its descriptor when it goes, so it gets a duplicate and the caller keeps
    // fd.
    if (fd >= 0) m.attachedFd.Reset(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    // `timeout` plays no part on this path: the procedure runs to its end on the calling thread.
    return local->CallProcedure(m);
  }
  Frame frame{kMagic, static_cast<uint32_t>(FrameKind::Send), message, 0, wParam, lParam};
  return Exchange(window, frame, timeout, fd);
}

std::optional<int64_t> GetWindowUserData(WindowHandle window, Milliseconds timeout) {
  if (window == 0) return std::nullopt;
  {
    std::lock_guard lock(LocalWindowsMutex());
    if (auto it = LocalWindows().find(window); it != LocalWindows().end()) return it->second->UserData();
  }
  Frame frame{kMagic, static_cast<uint32_t>(FrameKind::GetUserData), 0, 0, 0, 0};
  return Exchange(window, frame, timeout, -1);
}

std::vector<WindowHandle> EnumerateWindows() {
  std::vector<WindowHandle> windows;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(WindowsDir(), ec))
    if (auto h = ParseHandleName(entry.path().filename().string())) windows.push_back(*h);
  return windows;
}

size_t BroadcastMessage(uint32_t message, int64_t wParam, int64_t lParam, Milliseconds timeout) {
  size_t answered = 0;
  // The list is taken once, so a window created meanwhile is not reached. An answer of 0 still
  // counts, as only the presence of a result is tested.
  for (WindowHandle w : EnumerateWindows())
    if (SendMessageTimeout(w, message, wParam, lParam, timeout)) ++answered;
  return answered;
}

}  // namespace platform
