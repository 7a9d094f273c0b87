// The start page's "Watch on your devices": the playlist and guide addresses of this server,
// with the stream token when the page was opened from the token page (it comes in the URL's
// fragment, which no server or log sees), and a QR code of the playlist for a phone.
(function () {
  'use strict';
  function tokenFromFragment() {
    var m = /(?:^#|&)token=([0-9A-Za-z_-]+)/.exec(location.hash);
    return m ? m[1] : '';
  }
  function init() {
    var playlist = document.getElementById('playlisturl');
    var guide = document.getElementById('guideurl');
    if (!playlist || !guide) return;
    var token = tokenFromFragment();
    var query = token ? '?token=' + token : '';
    var base = location.origin;
    playlist.value = base + '/channels.m3u' + query;
    guide.value = base + '/guide.xml' + query;
    var note = document.getElementById('notoken');
    if (note && token) note.hidden = true;

    var box = document.getElementById('playlistqr');
    if (box && typeof qrcode === 'function') {
      var qr = qrcode(0, 'M');
      qr.addData(playlist.value);
      qr.make();
      // The library draws modules only; the address itself is not put into the markup.
      box.innerHTML = qr.createSvgTag({ cellSize: 4, margin: 4, scalable: true });
    }

    document.querySelectorAll('button[data-copy]').forEach(function (button) {
      button.addEventListener('click', function () {
        var field = document.getElementById(button.getAttribute('data-copy'));
        field.select();
        var done = function () {
          var label = button.textContent;
          button.textContent = button.getAttribute('data-copied') || label;
          setTimeout(function () { button.textContent = label; }, 1500);
        };
        if (navigator.clipboard && window.isSecureContext) navigator.clipboard.writeText(field.value).then(done, function () {});
        else if (document.execCommand && document.execCommand('copy')) done();
      });
    });
  }
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', init);
  else init();
})();
