// The in-page player: the broadcast reaches the page through this server's own origin
// ("live"), and mpegts.js feeds it to the <video> element through Media Source Extensions.
(function () {
  'use strict';
  var status = document.getElementById('status');
  function say(key) { if (status) status.textContent = status.getAttribute(key) || ''; }

  var player = null;
  var video = document.getElementById('live');
  // A broadcast joined while its transcoder has not yet added the picture plays sound only:
  // join again a few times (a radio channel has no picture and stops asking after these).
  var rejoinsLeft = 3;
  function join() {
    var url = 'live?aktion=live&ip=' + encodeURIComponent(video.getAttribute('data-live'));
    player = mpegts.createPlayer({ type: 'mpegts', isLive: true, url: url },
                                 { enableStashBuffer: false, liveBufferLatencyChasing: true });
    player.attachMediaElement(video);
    player.on(mpegts.Events.ERROR, function () { say('data-failed'); });
    player.on(mpegts.Events.MEDIA_INFO, function (info) {
      if (!info || info.hasVideo || rejoinsLeft <= 0 || !player) return;
      rejoinsLeft--;
      player.destroy();
      player = null;
      setTimeout(join, 500);
    });
    player.load();
    var started = player.play();
    if (started && started.catch) started.catch(function () { video.muted = true; if (player) player.play(); });
  }
  if (video && window.mpegts && mpegts.getFeatureList().mseLivePlayback) {
    say('data-loading');
    video.addEventListener('playing', function () { if (status) status.textContent = ''; });
    join();
  } else if (video) {
    say('data-failed');
  }

  // Stopping ends this client's broadcast; the answer is a bare file, so it is sent in the background.
  document.querySelectorAll('[data-stop]').forEach(function (button) {
    button.addEventListener('click', function () {
      if (player) { player.destroy(); player = null; }
      fetch(button.getAttribute('data-stop'), { credentials: 'same-origin' })
        .then(function () { say('data-stopped'); }, function () { say('data-failed'); });
    });
  });
})();
