#pragma once
// The transcoding library, libvlc 3, loaded at run time and bound by name, never linked: the
// program runs without it and then starts no broadcasts. Only the calls of libvlc 3 are bound;
// they report failure by their return value (-1), with the text in ErrorMessage.

#include <cstdarg>
#include <string>

namespace portico::stream {

struct VlcInstance;  // libvlc_instance_t, opaque
struct VlcLogContext;

using VlcLogCallback = void (*)(void* data, int level, const VlcLogContext* context, const char* format,
                                va_list args);

struct VlcFunctions {
  VlcInstance* (*New)(int argc, const char* const* argv) = nullptr;
  void (*Release)(VlcInstance* instance) = nullptr;
  int (*AddBroadcast)(VlcInstance* instance, const char* name, const char* input, const char* output,
                      int optionCount, const char* const* options, int enabled, int loop) = nullptr;
  int (*PlayMedia)(VlcInstance* instance, const char* name) = nullptr;
  int (*StopMedia)(VlcInstance* instance, const char* name) = nullptr;
  int (*DeleteMedia)(VlcInstance* instance, const char* name) = nullptr;
  const char* (*ErrorMessage)() = nullptr;
  void (*ClearError)() = nullptr;
  // Optional: replaces the library's own writing to standard error.
  void (*SetLog)(VlcInstance* instance, VlcLogCallback callback, void* data) = nullptr;
};

enum VlcLoadResult {
  kVlcLoaded = 0,
  kVlcNotLoaded = -1,     // the library could not be loaded
  kVlcEntryMissing = -2,  // it lacks a function the program calls
};

// One library file. Loading is tried again on each Bind until it succeeds; a loaded module is
// never unloaded (its threads may outlive any one user).
class VlcLibrary {
 public:
  explicit VlcLibrary(std::string fileName);
  VlcLibrary(const VlcLibrary&) = delete;
  VlcLibrary& operator=(const VlcLibrary&) = delete;

  // The bound functions, or nullptr when the library or a required function is missing.
  const VlcFunctions* Bind();
  VlcLoadResult LoadError() const { return loadError_; }

  // Debian's libvlc 3: "libvlc.so.5", found by the dynamic linker's search order.
  static VlcLibrary& System();

 private:
  std::string fileName_;
  void* module_ = nullptr;
  VlcFunctions functions_;
  bool bound_ = false;
  VlcLoadResult loadError_ = kVlcLoaded;
};

}  // namespace portico::stream
