#pragma once
// The viewer's recordings: transport stream files in a folder of the state, with a
// metadata file (recordings.tsv) beside them. The fixture's recordings are linked (or
// copied) into the state on the first start, so deleting one never touches the fixtures.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace sim {

struct SimRecording {
  int64_t id = 0;
  std::filesystem::path file;  // absolute
  std::string title;
  std::string channel;  // channel name
  std::string description;
  double startTime = 0;
  double duration = 0;
  int playCount = 0;
};

class RecordingStore {
 public:
  // folder: <state>/recordings; the metadata file lies inside it. seedTable: the fixture's
  // recordings.tsv (file names relative to the fixture folder). Throws FixtureError.
  void Load(const std::filesystem::path& folder, const std::filesystem::path& seedTable, double now);

  int Count() const { return static_cast<int>(order_.size()); }
  // In the current sort order.
  const SimRecording* At(int index) const;
  SimRecording* ById(int64_t id);

  const std::string& SortOrder() const { return sortOrder_; }
  // "Time asc|desc", "Channel asc|desc, Time asc", "Title asc|desc, Time asc"; any
  // other text is kept as the order's name and sorts by time, newest first.
  void SetSortOrder(const std::string& order);

  // Removes the entry and its file; false when the ID is unknown.
  bool Delete(int64_t id);
  // Command 8260: adds every .ts file of the folder that has no entry yet.
  int Rescan();
  // Command 8261: drops entries whose file is gone.
  int DropMissing();

  const std::filesystem::path& Folder() const { return folder_; }

 private:
  void Sort();
  void Save() const;
  std::filesystem::path folder_;
  std::vector<SimRecording> items_;
  std::vector<size_t> order_;  // indexes into items_
  std::string sortOrder_ = "Time desc";
  int64_t nextId_ = 1;
};

}  // namespace sim
