// Small enhancements; every page works without them.
(function () {
  'use strict';

  // Switch and command links answer with a bare file, not a page: send them in the
  // background and report the outcome here instead of leaving the page.
  function status(text) {
    var box = document.getElementById('status');
    if (box) box.textContent = text;
  }
  document.addEventListener('click', function (ev) {
    var link = ev.target.closest && ev.target.closest('a[data-command]');
    if (!link || ev.ctrlKey || ev.metaKey || ev.shiftKey) return;
    ev.preventDefault();
    // A switch the server carried out is answered with the start page's file as it stands;
    // one it did not take (no rights) with the filled start page.
    fetch(link.href, { credentials: 'same-origin' })
      .then(function (r) {
        if (!r.ok) return status(r.status + ' ' + r.statusText);
        return r.text().then(function (t) {
          status(link.getAttribute(t.indexOf('{loginpage}') >= 0 ? 'data-done' : 'data-denied') || '');
        });
      })
      .catch(function () { status('Failed'); });
  });

  // A page opened from another one (the guide) sends its record link back to the opener
  // and closes itself when the server asks for it.
  document.addEventListener('click', function (ev) {
    var link = ev.target.closest && ev.target.closest('a[data-doclose]');
    if (!link || !link.getAttribute('data-doclose') || !window.opener) return;
    ev.preventDefault();
    window.opener.location.href = link.href;
    window.close();
  });

  // The guide's one-click record link. With the record window setting on (the server fills
  // data-doclose), it opens the timer editor in a small window that closes itself once the
  // timer is saved; otherwise the timer is set in the background and the page stays.
  document.addEventListener('click', function (ev) {
    var link = ev.target.closest && ev.target.closest('a.rec');
    if (!link || ev.defaultPrevented || ev.ctrlKey || ev.metaKey || ev.shiftKey || !link.getAttribute('href')) return;
    if (link.getAttribute('data-doclose')) {
      var win = window.open(link.href, 'timer', 'width=720,height=820');
      if (win) ev.preventDefault();
      return;
    }
    ev.preventDefault();
    link.classList.remove('recorded', 'failed');
    fetch(link.href, { credentials: 'same-origin' })
      .then(function (r) {
        link.classList.add(r.ok ? 'recorded' : 'failed');
        status(r.ok ? (link.getAttribute('data-done') || '') : r.status + ' ' + r.statusText);
      })
      .catch(function () { link.classList.add('failed'); status('Failed'); });
  });

  // Deleting asks first.
  document.addEventListener('click', function (ev) {
    var link = ev.target.closest && ev.target.closest('a[data-confirm]');
    if (link && !window.confirm(link.getAttribute('data-confirm'))) ev.preventDefault();
  });

  // Cancel in a window of its own closes it.
  document.addEventListener('click', function (ev) {
    var link = ev.target.closest && ev.target.closest('a[data-cancel]');
    if (link && window.opener) { ev.preventDefault(); window.close(); }
  });

  // The channel selector shows its choice at once.
  document.addEventListener('change', function (ev) {
    if (ev.target.matches && ev.target.matches('select[data-autosubmit]')) ev.target.form.submit();
  });

  // Mark the current page in the navigation bar.
  var here = new URLSearchParams(location.search).get('aktion') || '';
  var page = location.pathname.replace(/.*\//, '') || 'index.html';
  document.querySelectorAll('.topbar nav a').forEach(function (a) {
    var u = new URL(a.href, location.href);
    var action = u.searchParams.get('aktion') || '';
    if ((action && action === here) || (!action && !here && u.pathname.replace(/.*\//, '') === page))
      a.setAttribute('aria-current', 'page');
  });

  // Logos that do not exist are left out rather than shown broken.
  document.querySelectorAll('img.logo').forEach(function (img) {
    function drop() { img.remove(); }
    if (img.complete && img.naturalWidth === 0) drop(); else img.addEventListener('error', drop);
  });
})();
