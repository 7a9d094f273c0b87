#include "portico/shell/config_dir.h"

#include <fcntl.h>
#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "platform/ini_file.h"
#include "platform/atomic_file.h"
#include "platform/user_folders.h"

namespace portico {
namespace fs = std::filesystem;

namespace {

StartupValues g_startup;

bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Windows folder names may arrive with backslashes; this system separates with "/".
std::string WithSlashes(std::string text) {
  for (char& c : text)
    if (c == '\\') c = '/';
  return text;
}

bool ParseDecimal(const std::string& text, int& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || v < INT32_MIN || v > INT32_MAX) return false;
  out = static_cast<int>(v);
  return true;
}

// A fixed folder prefix must not act as a pattern.
std::string EscapeGlob(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// Regular, non-hidden files matching `pattern` (folders and special files are skipped).
std::vector<std::string> MatchingFiles(const std::string& fixedPrefix, const std::string& pattern) {
  std::vector<std::string> files;
  glob_t g{};
  if (::glob((EscapeGlob(fixedPrefix) + pattern).c_str(), GLOB_NOSORT, nullptr, &g) == 0) {
    for (size_t i = 0; i < g.gl_pathc; ++i) {
      std::string path = g.gl_pathv[i];
      std::string base = path.substr(path.rfind('/') + 1);
      if (!base.empty() && base[0] != '.' && IsRegularFile(path)) files.push_back(path);
    }
  }
  ::globfree(&g);
  return files;
}

// Folder modes: a shared all-users folder is group-writable (setgid, so files keep its group)
// and closed to others; nothing here is ever world-writable.
constexpr mode_t kSharedFolderMode = 02770;
constexpr mode_t kDefaultFolderMode = 0775;

bool MakeFolder(const std::string& path, bool shared) {
  if (::mkdir(path.c_str(), shared ? kSharedFolderMode : kDefaultFolderMode) != 0) return false;
  if (shared) ::chmod(path.c_str(), kSharedFolderMode);  // the umask must not narrow it
  return true;
}

}  // namespace

StartupValues ReadStartupValues(const std::string& programFile) {
  StartupValues v;
  try {
    fs::path file(programFile);
    v.ProgramName = file.filename().string();
    std::string dir = file.parent_path().string();
    v.ProgramDir = dir.empty() || dir.back() != '/' ? dir + "/" : dir;

    std::string modeFile = v.ProgramDir + "UserMode.ini";
    if (!IsRegularFile(modeFile)) modeFile = v.ProgramDir + "../UserMode.ini";
    platform::IniFile ini(modeFile);
    int mode = 0;
    if (!ParseDecimal(ini.ReadString("Mode", "UserMode", "0"), mode)) mode = 0;
    if (mode == 1 || mode == 2) {
      std::string root = WithSlashes(ini.ReadString("Mode", "Root", ""));
      if (!root.empty()) {
        if (root.back() != '/') root += '/';
        v.UserModeRoot = root;
        v.UserMode = mode;
      }
    }
  } catch (...) {
    // An unreadable mode file leaves the configuration beside the program.
  }
  return v;
}

const StartupValues& Startup() { return g_startup; }
void SetStartup(const StartupValues& values) { g_startup = values; }

std::string ConfigDir() {
  const StartupValues& s = Startup();
  if (s.UserMode != 1 && s.UserMode != 2) return s.ProgramDir;
  std::string base = (s.UserMode == 1 ? platform::UserConfigDir() : platform::AllUsersDataDir()).string();
  if (base.empty() || base[0] != '/') return s.ProgramDir;
  // A fresh account may not have its per-user folder yet; the system folder must exist.
  if (s.UserMode == 1 && !IsDirectory(base)) {
    std::error_code ec;
    fs::create_directories(base, ec);
    if (!ec) ::chmod(base.c_str(), 0700);
  }
  if (base.back() != '/') base += '/';
  const std::string result = base + s.UserModeRoot;
  if (IsDirectory(result)) return result;

  // Only a newly made first piece becomes the shared folder; what is made below it shares too,
  // as it would inherit the access entry of its parent.
  bool shared = false;
  bool first = true;
  std::string sofar = base;
  size_t start = 0;
  while (start < s.UserModeRoot.size()) {
    size_t slash = s.UserModeRoot.find('/', start);
    if (slash == std::string::npos) slash = s.UserModeRoot.size() - 1;
    std::string piece = s.UserModeRoot.substr(start, slash - start + 1);
    start = slash + 1;
    if (piece == "/") continue;
    sofar += piece;
    if (!IsDirectory(sofar)) {
      bool makeShared = first ? s.UserMode == 2 : shared;
      if (!MakeFolder(sofar, makeShared)) return s.ProgramDir;
      if (first) shared = makeShared;
    }
    first = false;
  }
  return result;
}

std::string ConfigFilePath(const std::string& name, bool copy) {
  const StartupValues& s = Startup();
  std::string dir = ConfigDir();
  if (dir != s.ProgramDir && MatchingFiles(dir, name).empty()) {
    size_t lastSlash = name.rfind('/');
    std::string subFolders = lastSlash == std::string::npos ? "" : name.substr(0, lastSlash + 1);
    for (size_t p = subFolders.find('/'); p != std::string::npos; p = subFolders.find('/', p + 1)) {
      std::string folder = dir + subFolders.substr(0, p + 1);
      if (!IsDirectory(folder)) ::mkdir(folder.c_str(), kDefaultFolderMode);
    }
    if (copy) {
      for (const std::string& source : MatchingFiles(s.ProgramDir, name)) {
        std::string target = dir + subFolders + source.substr(source.rfind('/') + 1);
        if (!CopyWholeFile(source, target)) {
          dir = s.ProgramDir;
          break;
        }
      }
    }
  }
  return dir + name;
}

bool CopyWholeFile(const std::string& source, const std::string& destination) {
  if (source == destination) return false;
  int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  std::string contents;
  bool ok = true;
  char block[4096];
  for (;;) {
    ssize_t n = ::read(in, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    contents.append(block, static_cast<size_t>(n));
  }
  ::close(in);
  if (!ok) return false;
  try {
    // The destination appears whole or not at all.
    platform::WriteFileAtomically(destination, contents);
    KeepFromOthersWriting(destination);
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

void KeepFromOthersWriting(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && (st.st_mode & S_IWOTH))
    ::chmod(path.c_str(), st.st_mode & 07775);
}

}  // namespace portico
