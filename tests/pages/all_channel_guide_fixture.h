#pragma once
// The guide page fixture with the windowed fake viewer attached, channels in categories and
// entries placed on today's clock.

#include <string>
#include <vector>

#include "platform/datetime.h"
#include "tests/pages/guide_pages_fixture.h"
#include "tests/pages/windowed_guide_viewer.h"

class AllChannelGuideTest : public GuidePagesTest {
 protected:
  void SetUp() override {
    GuidePagesTest::SetUp();
    viewer::ViewerSession::Attach(&guide_);
    today_ = platform::DateOf(platform::Now());
  }

  // A television channel (flags 8) on transport stream 1 with service `sid`.
  void AddChannel(const std::string& name, int64_t sid, const std::string& category = "", int64_t flags = 8,
                  int64_t networkID = 1, int64_t tunerType = 1) {
    guide_.channels.push_back(testsupport::FakeViewer::ChannelRow(name, sid, 0, 1, networkID, tunerType, flags, category));
  }
  // An entry of service `sid` from h:m of today for `minutes`.
  testsupport::FakeGuideEvent& AddEntry(int32_t sid, int h, int m, int minutes, const std::string& title,
                                        double day = -1) {
    testsupport::FakeGuideEvent e;
    e.serviceID = sid;
    e.transportStreamID = 1;
    e.start = (day < 0 ? today_ : day) + platform::EncodeTime(h, m);
    e.end = e.start + minutes / 1440.0;
    e.title = title;
    guide_.events.push_back(e);
    return guide_.events.back();
  }
  std::vector<std::string> Run(const portico::PageHandler& handler, const std::vector<std::string>& templ,
                               const std::string& params) {
    auto page = Template(templ);
    client_->Params = params;
    RunPage(handler, *page);
    return Lines(*page);
  }
  static int64_t Key(int64_t sid) { return 65536 + sid; }  // transport stream 1

  testsupport::WindowedGuideViewer guide_;
  double today_ = 0;
};
