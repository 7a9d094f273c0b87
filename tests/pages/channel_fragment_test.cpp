/*
 * Renders the channel fragment page through a small template and compares the resulting lines. A
 * test fills the fake viewer's channels, calls LoadChannels to build the list the page reads, then
 * runs the page. The playing channel can change between two runs without loading the list again.
 */
#include <unistd.h>

#include <string>
#include <vector>

#include "portico/pages/guide/channel_fragment.h"
#include "tests/pages/guide_pages_fixture.h"

using testsupport::FakeViewer;

namespace {

const std::vector<std::string> kFragment = {
    "H{host}",
    "<!-- START BLOCK : chanloop -->",
    "C{id}:{name}:{selected}",
    "<!-- END BLOCK : chanloop -->",
};

class ChannelFragmentTest : public GuidePagesTest {
 protected:
  std::vector<std::string> Run() {
    auto page = Template(kFragment);
    RunPage(pages::ChannelFragmentPage, *page);
    return Lines(*page);
  }
  static std::string Host() {
    // The zeroed buffer and the length one short of its size keep the name terminated even if it
    // is cut off.
    char name[256] = {};
    gethostname(name, sizeof name - 1);
    return name;
  }
};

TEST_F(ChannelFragmentTest, EveryChannelOfTheFullListWithThePlayingOneSelected) {
  fake_.channels = {FakeViewer::ChannelRow("One", 101), FakeViewer::ChannelRow("Tom & Jerry", 102),
                    FakeViewer::ChannelRow("One", 101), FakeViewer::ChannelRow("Radio", 103, 0, 0, 0, 1, 0)};
  fake_.favourites = {{int64_t{0}, int64_t{0}, FakeViewer::ChannelIDFor(fake_.channels[1])}};
  LoadChannels();
  server_.settings.UseFav = true;  // the fragment ignores the favourites
  // Rows 0 and 2 are the same channel, yet only row 2 is selected: the choice goes by position,
  // not by name or service.
  fake_.currentChannel = 2;
  EXPECT_EQ(Run(), (std::vector<std::string>{"H" + Host(), "C0:One:", "C1:Tom &amp; Jerry:", "C2:One:selected",
                                             "C3:Radio:"}));
  fake_.currentChannel = -1;
  EXPECT_EQ(Run(), (std::vector<std::string>{"H" + Host(), "C0:One:", "C1:Tom &amp; Jerry:", "C2:One:", "C3:Radio:"}));
}

TEST_F(ChannelFragmentTest, NothingWithoutViewerOrChannels) {
  EXPECT_EQ(Run(), (std::vector<std::string>{"H"}));  // no channels loaded
  fake_.channels = {FakeViewer::ChannelRow("One", 101)};
  LoadChannels();
  // The list stays loaded, so the lost connection alone empties the page.
  viewer::ViewerSession::SetConnected(false);
  EXPECT_EQ(Run(), (std::vector<std::string>{"H"}));
  viewer::ViewerSession::SetConnected(true);
  fake_.failAll = true;
  auto page = Template(kFragment);
  EXPECT_THROW(RunPage(pages::ChannelFragmentPage, *page), viewer::ViewerError);
}

}  // namespace
