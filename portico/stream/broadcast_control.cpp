/*
 * Drives libvlc's broadcast manager through a table of bound functions. The first start binds the
 * library and creates one instance, which later broadcasts share; each start then turns the preset
 * into an output chain and the input into a URL, registers the broadcast and plays it. Names and
 * ports are kept in two parallel vectors that must be changed together, since a port is found by
 * its name's index. Results of the library's broadcast calls go through one check that records and
 * clears the error without stopping the sequence.
 */
#include "portico/stream/broadcast_control.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>

#include "platform/debug_output.h"
#include "portico/stream/output_chain.h"

namespace portico::stream {

namespace {

// Longer messages are cut to 1023 characters. The debug switch is tested for each message, so it
// also takes effect after the instance was made, unlike the verbosity chosen in InstanceOptions.
void ForwardLog(void*, int, const VlcLogContext*, const char* format, va_list args) {
  if (!platform::DebugOutputEnabled()) return;
  char line[1024];
  vsnprintf(line, sizeof line, format, args);
  platform::DebugOutput(std::string("vlc: ") + line);
}

// The slash is kept so that the path's separators survive. Explicit ASCII ranges keep the result
// independent of the locale.
bool Unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~' || c == '/';
}

}  // namespace

std::string BroadcastInput(const std::string& input) {
  if (input.empty() || input.front() != '/') return input;
  static const char kHex[] = "0123456789ABCDEF";
  std::string url = "file://";
  for (unsigned char c : input) {
    if (Unreserved(c)) {
      url.push_back(static_cast<char>(c));
    } else {
      url.push_back('%');
      // The high half of the byte comes first: a space, 0x20, gives "2" and "0". Characters
      // outside ASCII are escaped byte by byte.
      url.push_back(kHex[c >> 4]);
      url.push_back(kHex[c & 15]);
    }
  }
  return url;
}

BroadcastControl::BroadcastControl() : BroadcastControl(Binder()) {}

BroadcastControl::BroadcastControl(Binder bind) : bind_(std::move(bind)) {
  if (!bind_) bind_ = [] { return VlcLibrary::System().Bind(); };
}

BroadcastControl::~BroadcastControl() {
  if (!instance_) return;
  while (!names_.empty()) StopBroadcast(names_.front());
  vlc_->Release(instance_);
  instance_ = nullptr;
}

std::vector<std::string> BroadcastControl::InstanceOptions() {
  std::vector<std::string> options = {"--intf=dummy",  "--services-discovery=",     "--no-stats",
                                      "--no-sub-autodetect-file", "--sout-mux-caching=100"};
  if (platform::DebugOutputEnabled()) {
    options.push_back("--verbose=1");
  } else {
    options.push_back("--verbose=0");
    options.push_back("--quiet");
  }
  return options;
}

// On failure instance_ stays null, which is what makes the next StartBroadcast try again.
void BroadcastControl::InitVlc() {
  vlc_ = bind_();
  if (!vlc_) return;
  // The library's threads inherit this thread's signal mask: a player that goes away must not
  // end the program with SIGPIPE.
  sigset_t pipe;
  // The mask is not restored, so SIGPIPE stays blocked in the calling thread too. It must be set
  // before the instance is created, because threads take over the mask at their creation.
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);

  const std::vector<std::string> options = InstanceOptions();
  std::vector<const char*> argv;
  for (const std::string& o : options) argv.push_back(o.c_str());
  instance_ = vlc_->New(static_cast<int>(argv.size()), argv.data());
  if (!instance_) {
    // libvlc_new reports failure by a null pointer, so -1 is passed to force the error path.
    CheckVlcError(-1, "libvlc_new");
    return;
  }
  if (vlc_->SetLog) vlc_->SetLog(instance_, ForwardLog, nullptr);
}

void BroadcastControl::CheckVlcError(int result, const char* call) {
  if (result != -1) return;
  const char* message = vlc_->ErrorMessage ? vlc_->ErrorMessage() : nullptr;
  // The text is copied before ClearError, which may invalidate the library's pointer. A later
  // success does not reset lastError_.
  lastError_ = message ? message : "";
  platform::DebugOutput(std::string(call) + " failed: " + lastError_);
  if (vlc_->ClearError) vlc_->ClearError();
}

bool BroadcastControl::Running(const std::string& name) const {
  return std::find(names_.begin(), names_.end(), name) != names_.end();
}

std::optional<int32_t> BroadcastControl::PortOf(const std::string& name) const {
  auto it = std::find(names_.begin(), names_.end(), name);
  if (it == names_.end()) return std::nullopt;
  return ports_[it - names_.begin()];
}

void BroadcastControl::StartBroadcast(const std::string& name, const std::string& input, int32_t port,
                                      const StreamPreset& preset) {
  if (name.empty() || input.empty()) return;
  // The old broadcast is stopped before the library and the chain are checked, so it is gone even
  // when the new start then gives up, for example on an empty chain.
  if (Running(name)) StopBroadcast(name);
  if (!instance_) InitVlc();
  if (!instance_) return;
  const std::string chain = OutputChain(preset, port);
  if (chain.empty()) return;
  names_.push_back(name);
  ports_.push_back(port);
  const std::string mrl = BroadcastInput(input);
  // The last four arguments mean no extra options (a count of 0 and no list), enabled, and no
  // looping.
  CheckVlcError(vlc_->AddBroadcast(instance_, name.c_str(), mrl.c_str(), chain.c_str(), 0, nullptr, 1, 0),
                "libvlc_vlm_add_broadcast");
  CheckVlcError(vlc_->PlayMedia(instance_, name.c_str()), "libvlc_vlm_play_media");
}

void BroadcastControl::StopBroadcast(const std::string& name) {
  if (instance_) {
    CheckVlcError(vlc_->StopMedia(instance_, name.c_str()), "libvlc_vlm_stop_media");
    CheckVlcError(vlc_->DeleteMedia(instance_, name.c_str()), "libvlc_vlm_del_media");
  }
  auto it = std::find(names_.begin(), names_.end(), name);
  if (it == names_.end()) return;
  // The port goes first because its index is computed from `it`, which erasing the name
  // invalidates. `name` may itself refer to an element of names_, as in the destructor, so it must
  // not be read after that erase.
  ports_.erase(ports_.begin() + (it - names_.begin()));
  names_.erase(it);
}

}  // namespace portico::stream
