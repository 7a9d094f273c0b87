#pragma once
// Where the program's configuration files live. Decided once at start-up by an optional
// "UserMode.ini" beside the program (or in its parent folder): beside the program, or in a
// folder below the per-user or the all-users application-data folder, which is created on
// first use and seeded with copies of the files beside the program.

#include <string>

namespace portico {

struct StartupValues {
  std::string ProgramDir;    // folder of the program's file, with a trailing "/"
  std::string ProgramName;   // the program's file name without folder
  int UserMode = 0;          // 0 beside the program, 1 per user, 2 all users
  std::string UserModeRoot;  // relative folder for modes 1 and 2, trailing "/"
};

// Reads "UserMode.ini" for a program file; errors leave what was set so far.
StartupValues ReadStartupValues(const std::string& programFile);

// The values in force; set once before the main window exists (tests may set them again).
const StartupValues& Startup();
void SetStartup(const StartupValues& values);

// The configuration folder, with a trailing "/". Falls back to ProgramDir when the
// application-data folder cannot be found or the folder cannot be created.
std::string ConfigDir();

// Full path of a configuration file. `name` may hold sub-folders and wildcards; with `copy`
// set, the matching files beside the program seed a configuration folder that lacks them.
std::string ConfigFilePath(const std::string& name, bool copy);

// Copies `source` to `destination`; the destination is replaced whole or left untouched.
bool CopyWholeFile(const std::string& source, const std::string& destination);

// Configuration files are never world-writable, whatever the umask.
void KeepFromOthersWriting(const std::string& path);

}  // namespace portico
