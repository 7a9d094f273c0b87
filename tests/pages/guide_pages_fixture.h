#pragma once
// A viewer with channels and guide entries, the channel list loaded from it, and small
// templates whose rendered lines show every value a guide page assigns.

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/regional.h"
#include "portico/pages/language.h"
#include "portico/template/page_template.h"
#include "portico/viewer/channel_list.h"
#include "portico/viewer/viewer_session.h"
#include "tests/support/fake_viewer.h"
#include "tests/support/page_harness.h"

class GuidePagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SetProcessRegionalSettings(platform::RegionalSettings::ForLocale("en_US"));
    portico::ResetLanguageTables();
    viewer::ViewerSession::Attach(&fake_);
    client_ = std::make_shared<Client>();
    client_->Rights = portico::kAdministratorRights;
  }
  void TearDown() override {
    viewer::ViewerSession::Detach();
    viewer::ClearChannels();
  }

  void LoadChannels() { ASSERT_TRUE(viewer::LoadChannels()); }

  // Renders the template after `fill`, as lines without their CR LF.
  static std::vector<std::string> Lines(const portico::PageTemplate& page) {
    std::vector<std::string> lines;
    std::string out = page.RenderToStream();
    size_t start = 0;
    for (size_t at; (at = out.find("\r\n", start)) != std::string::npos; start = at + 2)
      lines.push_back(out.substr(start, at - start));
    return lines;
  }
  static std::unique_ptr<portico::PageTemplate> Template(const std::vector<std::string>& lines) {
    auto page = std::make_unique<portico::PageTemplate>();
    page->Lines = lines;
    page->Prepare();
    return page;
  }

  // Runs a page with the client's rights and query.
  portico::PageResult RunPage(const portico::PageHandler& handler, portico::PageTemplate& page) {
    server_.rights = client_->Rights;
    return server_.Run(handler, page, client_->Params);
  }

  struct Client {
    uint8_t Rights = 0;
    std::string Params;
  };
  testsupport::FakeViewer fake_;
  testsupport::PageHarness server_;
  std::shared_ptr<Client> client_;
};
