#include "portico/shell/telarion_link.h"

#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <optional>

#include "platform/viewer_presence.h"
#include "portico/viewer/viewer_client.h"
#include "portico/viewer/viewer_event_sink.h"

namespace portico {
namespace {

class TelarionLink final : public IViewerLink {
 public:
  explicit TelarionLink(boost::asio::io_context& io) : io_(io) {}
  ~TelarionLink() override { Disconnect(); }

  bool ViewerIsRunning() override { return platform::ViewerIsRunning(viewer::kTelarionClassId); }

  viewer::ITelarion& Connect(std::function<void()> onClose) override {
    Disconnect();
    viewer_ = std::make_unique<viewer::ViewerClient>();
    events_ = std::make_unique<viewer::ViewerEventSink>();
    viewer_->ConnectToRunning();
    onClose_ = std::move(onClose);
    // The close handler lets go of this link; run it after Poll() has returned.
    events_->onTelarionClose = [this, generation = generation_](const viewer::EventArgs&) {
      boost::asio::post(io_, [this, generation] {
        if (generation == generation_ && onClose_) onClose_();
      });
    };
    events_->Connect(*viewer_);
    // Watch a duplicate, so that closing the watcher never closes the client's descriptor.
    int fd = ::dup(viewer_->EventFd());
    if (fd < 0) throw viewer::ViewerError("cannot watch the viewer's connection");
    watch_.emplace(io_, fd);
    Watch();
    return *viewer_;
  }

  void Disconnect() override {
    ++generation_;
    if (watch_) {
      boost::system::error_code ec;
      watch_->cancel(ec);
      watch_->close(ec);
      watch_.reset();
    }
    events_.reset();
    if (viewer_) viewer_->Disconnect();
    viewer_.reset();
    onClose_ = nullptr;
  }

  void ProbeViewer() override {
    if (viewer_) viewer_->Probe();
  }

 private:
  void Watch() {
    watch_->async_wait(boost::asio::posix::stream_descriptor::wait_read,
                       [this, generation = generation_](const boost::system::error_code& ec) {
                         if (ec || generation != generation_ || !viewer_) return;
                         try {
                           viewer_->Poll();
                         } catch (...) {
                           // A broken connection shows as the close event.
                         }
                         if (generation == generation_ && viewer_ && viewer_->Connected() && watch_) Watch();
                       });
  }

  boost::asio::io_context& io_;
  std::unique_ptr<viewer::ViewerClient> viewer_;
  std::unique_ptr<viewer::ViewerEventSink> events_;
  std::optional<boost::asio::posix::stream_descriptor> watch_;
  std::function<void()> onClose_;
  unsigned generation_ = 0;
};

}  // namespace

std::unique_ptr<IViewerLink> MakeTelarionLink(boost::asio::io_context& io) {
  return std::make_unique<TelarionLink>(io);
}

}  // namespace portico
