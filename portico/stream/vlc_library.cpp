/*
 * Loads the library on the first Bind and fills a table of function pointers by name. The table is
 * handed out only once each required entry is found; until then every Bind tries again.
 */
#include "portico/stream/vlc_library.h"

#include <dlfcn.h>

namespace portico::stream {

namespace {

// `Function` is deduced from the table field, so nothing checks that the field's signature matches
// the library's.
template <typename Function>
bool BindEntry(void* module, const char* name, Function& target) {
  void* address = dlsym(module, name);
  target = reinterpret_cast<Function>(address);
  return address != nullptr;
}

}  // namespace

VlcLibrary::VlcLibrary(std::string fileName) : fileName_(std::move(fileName)) {}

VlcLibrary& VlcLibrary::System() {
  static VlcLibrary library("libvlc.so.5");
  return library;
}

const VlcFunctions* VlcLibrary::Bind() {
  if (bound_) return &functions_;
  loadError_ = kVlcLoaded;
  // After a missing entry the module stays loaded, and the next Bind repeats only the lookups.
  if (!module_) module_ = dlopen(fileName_.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module_) {
    loadError_ = kVlcNotLoaded;
    return nullptr;
  }
  // Every entry is looked up, so that a missing one does not hide the others from a debugger.
  bool all = true;
  all &= BindEntry(module_, "libvlc_new", functions_.New);
  all &= BindEntry(module_, "libvlc_release", functions_.Release);
  all &= BindEntry(module_, "libvlc_vlm_add_broadcast", functions_.AddBroadcast);
  all &= BindEntry(module_, "libvlc_vlm_play_media", functions_.PlayMedia);
  all &= BindEntry(module_, "libvlc_vlm_stop_media", functions_.StopMedia);
  all &= BindEntry(module_, "libvlc_vlm_del_media", functions_.DeleteMedia);
  all &= BindEntry(module_, "libvlc_errmsg", functions_.ErrorMessage);
  all &= BindEntry(module_, "libvlc_clearerr", functions_.ClearError);
  // Left out of `all` because it is optional: callers must test SetLog for null.
  BindEntry(module_, "libvlc_log_set", functions_.SetLog);
  if (!all) {
    loadError_ = kVlcEntryMissing;
    return nullptr;
  }
  bound_ = true;
  return &functions_;
}

}  // namespace portico::stream
