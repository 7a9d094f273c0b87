/*
 * Keeps the recordings in memory, mirrors them in a table in the state folder and serves them in a
 * chosen order. Entries lie in items_, while order_ holds indexes into it, so each change to the
 * list must be followed by Sort before At or Count is used. Load fills the list from the state's
 * own table or, on a first start, from the fixture's. Deleting, rescanning and dropping entries
 * write the table again when something changed.
 */
#include "viewer-sim/recording_store.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <numeric>

#include "platform/datetime.h"
#include "viewer-sim/fixture_error.h"
#include "viewer-sim/tsv_table.h"

namespace sim {

namespace fs = std::filesystem;

namespace {

// Save builds its rows by position, so the order here and there must match.
const std::vector<std::string> kColumns = {"id",       "file",     "title",      "channel",
                                           "description", "start", "duration", "play_count"};
constexpr const char* kMetadataName = "recordings.tsv";

// Changes ASCII letters only. The bytes of other UTF-8 characters stay as they are, so "Ä" and "ä"
// remain different.
std::string Lower(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Hard links cost nothing; a copy serves across file systems.
void LinkOrCopy(const fs::path& from, const fs::path& to) {
  // A failed link, whether across file systems or onto an existing name, falls through to the
  // copy. The copy throws on failure, which Load turns into a FixtureError for the row.
  std::error_code ec;
  fs::create_hard_link(from, to, ec);
  if (ec) fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

}  // namespace

void RecordingStore::Load(const fs::path& folder, const fs::path& seedTable, double now) {
  folder_ = folder;
  items_.clear();
  fs::create_directories(folder_);
  const fs::path meta = folder_ / kMetadataName;
  const bool fromState = TsvTable::Exists(meta);
  // The state's table wins over the seed even when it has no rows; otherwise recordings deleted
  // earlier would return on the next start.
  if (fromState || TsvTable::Exists(seedTable)) {
    TsvTable t = TsvTable::Read(fromState ? meta : seedTable, {"file", "title", "channel", "start", "duration"});
    for (const auto& r : t.Records()) {
      SimRecording x;
      // A row without an ID takes the next free one: after ID 7 it gets 8. The upper bound leaves
      // room for the x.id + 1 below without overflow.
      x.id = t.Int(r, "id", 1, INT64_MAX / 2, nextId_);
      std::string name = t.Text(r, "file");
      if (name.empty()) t.Fail(r, "column 'file' is empty");
      x.title = t.Text(r, "title");
      x.channel = t.Text(r, "channel");
      x.description = t.Text(r, "description");
      x.startTime = t.DateTime(r, "start", now);
      x.duration = t.Real(r, "duration");
      if (x.duration < 0) t.Fail(r, "column 'duration' is negative");
      x.playCount = static_cast<int>(t.Int(r, "play_count", 0, INT32_MAX, 0));
      for (const auto& other : items_)
        if (other.id == x.id) t.Fail(r, "recording ID " + std::to_string(x.id) + " used twice");
      if (fromState) {
        // Only the last part of the name counts, so "old/a.ts" becomes a.ts in the folder. Save
        // writes the names in this short form.
        x.file = folder_ / fs::path(name).filename();
      } else {
        // A seed names files relative to the fixture folder; they join the state's folder.
        fs::path source = seedTable.parent_path() / name;
        x.file = folder_ / source.filename();
        std::error_code ec;
        // A file already in the state folder is kept. If the source does not exist, the entry is
        // still listed, and DropMissing can remove it later.
        if (fs::exists(source, ec) && !fs::exists(x.file, ec)) {
          try {
            LinkOrCopy(source, x.file);
          } catch (const fs::filesystem_error& e) {
            throw FixtureError(seedTable, r.line, std::string("cannot take over the recording: ") + e.what());
          }
        }
      }
      nextId_ = std::max(nextId_, x.id + 1);
      items_.push_back(std::move(x));
    }
  }
  // Written even when there was no seed, so the next start finds the state's table and does not
  // read the seed again.
  if (!fromState) Save();
  Sort();
}

// Rows follow items_, not the current sort order, so changing the order needs no save.
void RecordingStore::Save() const {
  std::vector<std::vector<std::string>> rows;
  for (const auto& x : items_)
    rows.push_back({std::to_string(x.id), x.file.filename().string(), x.title, x.channel, x.description,
                    RealText(x.startTime), RealText(x.duration), std::to_string(x.playCount)});
  WriteTsv(folder_ / kMetadataName, kColumns, rows);
}

// The pointer leads into items_ and is valid only until entries are added or removed.
const SimRecording* RecordingStore::At(int index) const {
  if (index < 0 || index >= Count()) return nullptr;
  return &items_[order_[static_cast<size_t>(index)]];
}

// Changes made through this pointer are neither saved nor sorted here.
SimRecording* RecordingStore::ById(int64_t id) {
  for (auto& x : items_)
    if (x.id == id) return &x;
  return nullptr;
}

void RecordingStore::SetSortOrder(const std::string& order) {
  sortOrder_ = order;
  Sort();
}

// "desc" anywhere in the text reverses the first key; within equal names, time still ascends.
// "Title desc, Time asc" thus gives titles from Z to A and the oldest first under one title.
void RecordingStore::Sort() {
  order_.resize(items_.size());
  // Starting from 0, 1, 2 and so on discards indexes left from before a deletion, and the stable
  // sort then leaves ties in items_ order.
  std::iota(order_.begin(), order_.end(), size_t{0});
  const bool desc = sortOrder_.find("desc") != std::string::npos;
  enum { ByTime, ByChannel, ByTitle } key = ByTime;
  if (sortOrder_.rfind("Channel", 0) == 0) key = ByChannel;
  else if (sortOrder_.rfind("Title", 0) == 0) key = ByTitle;
  else if (sortOrder_.rfind("Time", 0) != 0) {
    // An order the viewer does not know: newest first.
    std::stable_sort(order_.begin(), order_.end(),
                     [&](size_t a, size_t b) { return items_[a].startTime > items_[b].startTime; });
    return;
  }
  std::stable_sort(order_.begin(), order_.end(), [&](size_t ia, size_t ib) {
    const SimRecording& a = items_[ia];
    const SimRecording& b = items_[ib];
    if (key != ByTime) {
      // Case is ignored: "News" and "news" are equal names and are ordered by time.
      std::string x = Lower(key == ByChannel ? a.channel : a.title);
      std::string y = Lower(key == ByChannel ? b.channel : b.title);
      if (x != y) return desc ? x > y : x < y;
      return a.startTime < b.startTime;  // ", Time asc" within equal names
    }
    return desc ? a.startTime > b.startTime : a.startTime < b.startTime;
  });
}

// The table is saved before the file is removed, so a failed save loses neither the entry nor the
// recording.
bool RecordingStore::Delete(int64_t id) {
  auto it = std::find_if(items_.begin(), items_.end(), [id](const SimRecording& x) { return x.id == id; });
  if (it == items_.end()) return false;
  // The copy outlives the erase; it is needed to restore the entry and to find the file.
  SimRecording removed = *it;
  items_.erase(it);
  try {
    Save();
  } catch (...) {
    // The entry returns at the end of items_, so the indexes have to be built again before the
    // error goes on.
    items_.push_back(std::move(removed));
    Sort();
    throw;
  }
  // A file that cannot be removed raises no error, as the entry is already gone from the saved
  // table.
  std::error_code ec;
  fs::remove(removed.file, ec);
  Sort();
  return true;
}

int RecordingStore::Rescan() {
  int added = 0;
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(folder_)) {
    // The extension is compared without case, so "A.TS" counts.
    if (!entry.is_regular_file() || Lower(entry.path().extension().string()) != ".ts") continue;
    found.push_back(entry.path());
  }
  // New IDs are given out in path order, not in the arbitrary order of the directory.
  std::sort(found.begin(), found.end());
  for (const auto& path : found) {
    // Comparing whole paths works because Load and the iterator both form them as the folder plus
    // a file name.
    bool known = std::any_of(items_.begin(), items_.end(), [&](const SimRecording& x) { return x.file == path; });
    if (known) continue;
    SimRecording x;
    x.id = nextId_++;
    x.file = path;
    x.title = path.stem().string();
    struct stat st {};
    // The file's modification time serves as the start time. If stat fails the start stays 0;
    // duration stays 0 in either case.
    if (::stat(path.c_str(), &st) == 0)
      x.startTime = platform::DateTimeFromSystemTime(std::chrono::system_clock::from_time_t(st.st_mtime));
    items_.push_back(std::move(x));
    ++added;
  }
  if (added) Save();
  Sort();
  return added;
}

int RecordingStore::DropMissing() {
  size_t before = items_.size();
  std::error_code ec;
  // The error-code form of exists does not throw on a file system error, which would otherwise
  // interrupt erase_if while it is moving entries.
  std::erase_if(items_, [&](const SimRecording& x) { return !fs::exists(x.file, ec); });
  int dropped = static_cast<int>(before - items_.size());
  if (dropped) Save();
  Sort();
  return dropped;
}

}  // namespace sim
