#include "portico/shell/telarion_link.h"

#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <optional>
#include <vector>

#include "platform/viewer_presence.h"
#include "portico/viewer/viewer_client.h"
#include "portico/viewer/viewer_event_sink.h"

namespace portico {
namespace {

using Clock = std::chrono::steady_clock;

// Requests that would call the viewer wait for its answer to a probe first, so that a viewer
// that has stopped holds up one request, not the loop. The first one waits up to kFirstWait;
// others arriving while the probe is unanswered wait at most kOthersWait, then get "no".
constexpr std::chrono::milliseconds kFirstWait{2000};
constexpr std::chrono::milliseconds kOthersWait{250};
// A viewer heard from this recently needs no probe: under load its answers to other requests
// keep it fresh, and the probes' round trips would cost a quarter of a busy page's throughput.
constexpr std::chrono::milliseconds kJustHeard{5};

class TelarionLink final : public IViewerLink {
 public:
  explicit TelarionLink(boost::asio::io_context& io) : io_(io), waitTimer_(io) {}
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
    AnswerWaiters(false);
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

  void WhenAnswering(std::function<void(bool)> done) override {
    if (!viewer_ || !viewer_->Connected() || !viewer_->Answering()) return Later(std::move(done), false);
    const auto now = Clock::now();
    if (waiters_.empty() && now - viewer_->LastReceived() < kJustHeard) return done(true);
    if (waiters_.empty()) {
      waitingSince_ = now;
      othersMayWait_ = true;
      viewer_->NotifyWhenHeard([this, generation = generation_] {
        boost::asio::post(io_, [this, generation] {
          if (generation == generation_) AnswerWaiters(true);
        });
      });
      viewer_->ProbeNow();
      ArmWaitTimer(kOthersWait);
    } else if (!othersMayWait_) {
      // The probe is overdue: an answer that is already there counts, anything else is "no".
      try {
        viewer_->Poll();
      } catch (...) {
      }
      if (!viewer_ || viewer_->LastReceived() < waitingSince_) return Later(std::move(done), false);
    }
    waiters_.push_back(std::move(done));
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

  void Later(std::function<void(bool)> done, bool answering) {
    boost::asio::post(io_, [done = std::move(done), answering] { done(answering); });
  }

  void ArmWaitTimer(Clock::duration after) {
    waitTimer_.expires_after(after);
    waitTimer_.async_wait([this, generation = generation_](const boost::system::error_code& ec) {
      if (ec || generation != generation_ || waiters_.empty()) return;
      if (othersMayWait_) {
        // Only the first request goes on waiting; the others are told "no" now.
        othersMayWait_ = false;
        std::vector<std::function<void(bool)>> others(std::make_move_iterator(waiters_.begin() + 1),
                                                      std::make_move_iterator(waiters_.end()));
        waiters_.resize(1);
        for (auto& done : others) done(false);
        ArmWaitTimer(waitingSince_ + kFirstWait - Clock::now());
        return;
      }
      if (viewer_) viewer_->MarkNotAnswering();
      AnswerWaiters(false);
    });
  }

  void AnswerWaiters(bool answering) {
    if (waiters_.empty()) return;
    waitTimer_.cancel();
    if (viewer_) viewer_->NotifyWhenHeard(nullptr);
    std::vector<std::function<void(bool)>> waiting = std::move(waiters_);
    waiters_.clear();
    for (auto& done : waiting) {
      if (answering) {
        done(true);
      } else {
        Later(std::move(done), false);
      }
    }
  }

  boost::asio::io_context& io_;
  boost::asio::steady_timer waitTimer_;
  std::vector<std::function<void(bool)>> waiters_;
  Clock::time_point waitingSince_;
  bool othersMayWait_ = true;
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
