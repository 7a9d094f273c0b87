/*
 * Loads the viewer's state from fixture and state folders, then serves and changes it for its
 * callers. Load must come first: it creates the setup object and settles the command log path that
 * later calls use. Channel changes reach the observers and the event sink, while Tick compares the
 * running timers with those of the previous call and sends the differences as events. Failures
 * while loading are reported as FixtureError where this code detects them, and later ones as
 * ViewerFailure.
 */
#include "viewer-sim/sim_viewer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/atomic_file.h"
#include "viewer-sim/fixture_error.h"

namespace sim {

namespace fs = std::filesystem;

namespace {

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

// The whole text must be a number within the range: for "14x" from_chars stops at the "x", short
// of the end, and the value is refused. An empty value is refused too.
int ConfInt(const fs::path& file, int line, const std::string& key, const std::string& value, int min, int max) {
  int v = 0;
  auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), v);
  if (ec != std::errc() || p != value.data() + value.size() || v < min || v > max)
    throw FixtureError(file, line, key + ": '" + value + "' is not a number from " + std::to_string(min) + " to " +
                                       std::to_string(max));
  return v;
}

}  // namespace

// viewer.conf: "key = value" lines; "#" starts a comment line.
void SimViewer::LoadConf(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw FixtureError(file, 0, "cannot read the file");
  std::string line;
  int lineNo = 0;
  while (std::getline(in, line)) {
    ++lineNo;
    // The file is opened in binary mode, so lines ending in CR LF keep their CR until it is
    // removed here.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string t = Trim(line);
    if (t.empty() || t[0] == '#') continue;
    // Splits at the first "=", so a value may itself contain one. A key given twice keeps its last
    // value.
    size_t eq = t.find('=');
    if (eq == std::string::npos) throw FixtureError(file, lineNo, "expected key = value");
    std::string key = Trim(t.substr(0, eq));
    std::string value = Trim(t.substr(eq + 1));
    if (key == "guide_days") guideDays_ = ConfInt(file, lineNo, key, value, 0, 366);
    else if (key == "current_channel") current_ = ConfInt(file, lineNo, key, value, 0, 1 << 20);
    else if (key == "guide_xmltv") xmltvFile_ = value;
    else throw FixtureError(file, lineNo, "unknown key '" + key + "'");
  }
}

// properties.txt: one name=value a line, handed out joined by ";".
void SimViewer::LoadProperties(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw FixtureError(file, 0, "cannot read the file");
  std::string line;
  // Drops the built-in text set by Load, so the file replaces it rather than adding to it.
  properties_.clear();
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    // The separator goes in only before a second or later entry: "A=1" and "B=2" become "A=1;B=2",
    // with no ";" at either end.
    if (!properties_.empty()) properties_ += ';';
    properties_ += line;
  }
}

void SimViewer::Load(const fs::path& fixtures, const fs::path& state, double now) {
  // Read first, because it sets the current channel, the guide length and the guide file used
  // below. Without the file the defaults in the class stand.
  if (fs::exists(fixtures / "viewer.conf")) LoadConf(fixtures / "viewer.conf");
  channels_.Load(fixtures);
  // With an empty channel list even position 0 is refused, so a loaded viewer has a valid current
  // channel.
  if (current_ >= channels_.Count())
    throw FixtureError(fixtures / "viewer.conf", 0, "current_channel is past the end of the channel list");
  // Both ways of building the guide need the channel table, so it has to be loaded before this.
  if (!xmltvFile_.empty()) guide_ = ReadXmltvGuide(fixtures / xmltvFile_, channels_);
  else guide_ = GenerateGuide(channels_, now, guideDays_);
  teletext_.Load(fixtures / "teletext");
  properties_ = "Name=Telarion reference viewer;Version=" TELARION_VERSION;
  if (fs::exists(fixtures / "properties.txt")) LoadProperties(fixtures / "properties.txt");

  fs::create_directories(state);
  timers_.Load(state / "timers.tsv", fixtures / "timers.tsv", now);
  recordings_.Load(state / "recordings", fixtures / "recordings.tsv", now);

  // The setup starts as the fixture's and lives on in the state.
  const fs::path setupFile = state / "setup.ini";
  // Copied only while the state has no setup of its own; otherwise each start would overwrite
  // saved changes.
  if (!fs::exists(setupFile) && fs::exists(fixtures / "setup.ini")) {
    std::ifstream in(fixtures / "setup.ini", std::ios::binary);
    platform::WriteFileAtomically(setupFile, std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
  }
  setup_ = std::make_unique<platform::IniFile>(setupFile);
  commandLog_ = state / "commands.log";
  // Timers already running at load count as known, so the first Tick does not announce them as
  // just started.
  for (int i = 0; i < timers_.Count(); ++i)
    if (timers_.At(i)->RunsAt(now)) recordingTimers_.insert(timers_.At(i)->id);
}

void SimViewer::StartObservers() {
  // Hands over the current channel, so this needs a completed Load.
  for (auto& o : observers_) o->OnStart(channels_.At(current_));
}

void SimViewer::StopObservers() {
  for (auto& o : observers_) o->OnStop();
}

void SimViewer::Emit(const std::string& name, viewer::ViewerRow args) {
  // Without a sink the event is dropped, not kept for later.
  if (sink_) sink_(name, args);
}

void SimViewer::SetCurrentChannel(int position) {
  const SimChannel* c = channels_.At(position);
  // Checked before anything changes: a bad position leaves the current channel as it was and
  // notifies nobody.
  if (!c) throw ViewerFailure("no channel at position " + std::to_string(position));
  current_ = position;
  for (auto& o : observers_) o->OnChannelChange(*c);
  Emit("OnChannelChange", {int64_t{position}});
}

std::string SimViewer::GetSetupValue(const std::string& section, const std::string& key,
                                     const std::string& fallback) const {
  return setup_->ReadString(section, key, fallback);
}

void SimViewer::SetSetupValue(const std::string& section, const std::string& key, const std::string& value) {
  // Errors from the setup file are turned into ViewerFailure, the type callers of this class
  // expect for a failed operation.
  try {
    setup_->WriteString(section, key, value);
  } catch (const std::exception& e) {
    throw ViewerFailure(e.what());
  }
}

void SimViewer::SaveSetup() {
  try {
    setup_->Save();
  } catch (const std::exception& e) {
    throw ViewerFailure(e.what());
  }
}

void SimViewer::SendCommand(int64_t command) {
  // Appended, not rewritten: a log only grows, and a torn last line harms nobody.
  int fd = ::open(commandLog_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) throw ViewerFailure("cannot write " + commandLog_.string() + ": " + std::strerror(errno));
  std::string line = std::to_string(command) + "\n";
  ssize_t n = ::write(fd, line.data(), line.size());
  ::close(fd);
  // A short write counts as a failure too. The command is then not carried out, since the log
  // entry comes before the action.
  if (n != static_cast<ssize_t>(line.size())) throw ViewerFailure("cannot write " + commandLog_.string());
  try {
    if (command == kCommandRefreshRecordings) recordings_.Rescan();
    else if (command == kCommandCleanupRecordings) recordings_.DropMissing();
  } catch (const std::exception& e) {
    throw ViewerFailure(e.what());
  }
}

std::string SimViewer::ChannelNameOf(const std::string& channelID) const {
  // Relies on At giving null for the result of a failed search. An unknown "12|News" then yields
  // "News", and a text without "|" is returned whole.
  if (const SimChannel* c = channels_.At(channels_.FindChannel(channelID))) return c->name;
  size_t bar = channelID.find('|');
  return bar == std::string::npos ? channelID : channelID.substr(bar + 1);
}

void SimViewer::Tick(double now) {
  // Collects the timers running now and compares both ways with the previous set. If 3 and 5 were
  // running and now 5 and 7 are, 7 gets onStartRecord and 3 gets onEndRecord. A timer deleted
  // while recording is missing from the new set, so its end is announced as well.
  std::set<int64_t> running;
  for (int i = 0; i < timers_.Count(); ++i)
    if (timers_.At(i)->RunsAt(now)) running.insert(timers_.At(i)->id);
  for (int64_t id : running)
    if (!recordingTimers_.count(id)) Emit("onStartRecord", {id});
  for (int64_t id : recordingTimers_)
    if (!running.count(id)) Emit("onEndRecord", {id});
  // Replaced only after both loops, which still need the previous set.
  recordingTimers_ = std::move(running);
}

}  // namespace sim
