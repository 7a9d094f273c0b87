#pragma once
// The fake viewer with a guide that answers GetEventArray from its entries by channel key and
// window, as the viewer does (entries that end after `from` and start at or before `to`; `to`
// 0 for no end), records each such call and can fail at a chosen one.

#include <algorithm>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "tests/support/fake_viewer.h"

namespace testsupport {

class WindowedGuideViewer : public FakeViewer {
 public:
  struct Call {
    int64_t key;
    double from, to;
  };
  std::vector<Call> eventArrayCalls;
  int failAtCall = -1;  // that GetEventArray call (from 0) throws ViewerError
  // GetEventRows hands out one kept answer per channel and `to`, as the client's cache does
  // while its answers are fresh: a later `from` gets the kept rows after those ending by then.
  bool keepAnswers = false;

  viewer::IGuideStore& GuideStore() override {
    FakeViewer::GuideStore();  // fails like the others when failAll is set
    return store_;
  }

 private:
  class Store : public viewer::IGuideStore {
   public:
    explicit Store(WindowedGuideViewer& v) : v_(v) {}
    std::unique_ptr<viewer::IGuideEventList> FindEvents(int32_t sid, int32_t tsid, double from, double to) override {
      return v_.FakeViewer::GuideStore().FindEvents(sid, tsid, from, to);
    }
    bool HasEvents(int64_t key) override { return v_.FakeViewer::GuideStore().HasEvents(key); }
    viewer::ViewerArray GetEventArray(int64_t key, double from, double to) override {
      v_.ThrowIfFailing();
      const int call = static_cast<int>(v_.eventArrayCalls.size());
      v_.eventArrayCalls.push_back({key, from, to});
      if (call == v_.failAtCall) throw viewer::ViewerError("guide not reachable");
      std::vector<FakeGuideEvent> found;
      for (const FakeGuideEvent& e : v_.events)
        if (int64_t{e.transportStreamID} * 65536 + e.serviceID == key && e.end > from && (to == 0 || e.start <= to))
          found.push_back(e);
      std::stable_sort(found.begin(), found.end(),
                       [](const FakeGuideEvent& a, const FakeGuideEvent& b) { return a.start < b.start; });
      viewer::ViewerArray rows;
      for (const FakeGuideEvent& e : found)
        rows.push_back({int64_t{0}, key, e.start, e.end - e.start, e.subtitle, e.title, e.description,
                        int64_t{e.charset}, int64_t{e.content}});
      return rows;
    }
    viewer::SharedRows GetEventRows(int64_t key, double from, double to) override {
      if (!v_.keepAnswers) return viewer::SharedRows(GetEventArray(key, from, to));
      auto& kept = kept_[{key, to}];
      if (!kept) kept = std::make_shared<const viewer::ViewerArray>(GetEventArray(key, from, to));
      size_t first = 0;
      while (first < kept->size() && viewer::ValueAsReal((*kept)[first][2]) + viewer::ValueAsReal((*kept)[first][3]) <= from)
        ++first;
      return viewer::SharedRows(kept, first);
    }

   private:
    WindowedGuideViewer& v_;
    std::map<std::pair<int64_t, double>, std::shared_ptr<const viewer::ViewerArray>> kept_;
  };
  Store store_{*this};
};

}  // namespace testsupport
