// Teletext viewer: loads pages from /teletextbody into the screen without leaving the page,
// with page-number entry, previous/next page and sub-page, links, colour keys and the keyboard.
(function () {
  'use strict';

  var viewer = document.getElementById('tt');
  if (!viewer) return;
  var screen = document.getElementById('tt-screen');
  var number = document.getElementById('tt-number');
  var form = document.getElementById('tt-form');
  var subs = document.getElementById('tt-subs');
  var subLabel = document.getElementById('tt-sublabel');
  var subPrev = document.getElementById('tt-subprev');
  var subNext = document.getElementById('tt-subnext');
  var keys = document.getElementById('tt-keys');
  var status = document.getElementById('tt-status');
  var reveal = document.getElementById('tt-reveal');

  var state = { page: viewer.getAttribute('data-page') || '100', sub: viewer.getAttribute('data-sub') || '0' };
  var shown = null;   // the data of the page on the screen
  var typed = '';     // digits typed so far
  var request = 0;    // only the newest answer is shown

  function pageUrl(page, sub) {
    return 'teletext.html?aktion=teletext&page=' + encodeURIComponent(page) + '&sub=' + encodeURIComponent(sub);
  }

  function setStatus(text) { status.textContent = text || ''; }

  function show(frame, push) {
    var d = frame.dataset;
    state = { page: d.page, sub: d.sub };
    shown = d;
    number.value = d.page;
    typed = '';
    var hasSubs = d.sub !== '0' || !!d.subnext;
    subs.hidden = !hasSubs;
    subLabel.textContent = (subLabel.getAttribute('data-label') || '') + ' ' + d.sub;
    subPrev.disabled = !d.subprev;
    subNext.disabled = !d.subnext;
    var any = false;
    keys.querySelectorAll('.tt-key').forEach(function (key) {
      var target = d[key.getAttribute('data-colour')];
      key.hidden = !target;
      any = any || !!target;
      key.textContent = target || '';
      key.href = target ? pageUrl(target, 0) : '';
      key.setAttribute('data-page', target || '');
    });
    keys.classList.toggle('some', any);
    document.title = document.title.replace(/\s*\d*$/, ' ' + d.page);
    var url = pageUrl(d.page, d.sub);
    if (push === 'push') history.pushState(state, '', url);
    else if (push === 'replace') history.replaceState(state, '', url);
  }

  // Asks for a page (with an optional step) and puts it on the screen.
  function load(page, sub, direction, push) {
    var mine = ++request;
    var query = 'aktion=teletext&page=' + encodeURIComponent(page) + '&sub=' + encodeURIComponent(sub);
    if (direction) query += '&direction=' + direction;
    screen.classList.add('loading');
    return fetch('teletextbody?' + query, { credentials: 'same-origin' })
      .then(function (r) {
        if (!r.ok) throw new Error(r.status + ' ' + r.statusText);
        return r.text();
      })
      .then(function (html) {
        if (mine !== request) return;
        var holder = document.createElement('div');
        holder.innerHTML = html;
        var frame = holder.querySelector('.tt-page');
        // Anything else (the viewer went away, a login page) is not a teletext page.
        if (!frame) throw new Error(viewer.getAttribute('data-failed'));
        screen.replaceChildren(frame);
        setStatus('');
        show(frame, push);
      })
      .catch(function (e) {
        if (mine === request) setStatus(viewer.getAttribute('data-failed') + ' ' + (e && e.message ? '(' + e.message + ')' : ''));
      })
      .finally(function () { if (mine === request) screen.classList.remove('loading'); });
  }

  function go(page) {
    if (!/^[1-8]\d\d$/.test(String(page))) return;
    load(page, 0, '', 'push');
  }
  function step(direction) { load(state.page, state.sub, direction, 'push'); }
  function subStep(delta) {
    var target = shown && (delta > 0 ? shown.subnext : shown.subprev);
    if (target) load(state.page, target, '', 'push');
  }

  document.getElementById('tt-prev').addEventListener('click', function (ev) { ev.preventDefault(); step('prev'); });
  document.getElementById('tt-next').addEventListener('click', function (ev) { ev.preventDefault(); step('next'); });
  subPrev.addEventListener('click', function () { subStep(-1); });
  subNext.addEventListener('click', function () { subStep(1); });
  document.getElementById('tt-reload').addEventListener('click', function () { load(state.page, state.sub, '', 'replace'); });
  reveal.addEventListener('click', function () {
    var on = screen.classList.toggle('reveal');
    reveal.setAttribute('aria-pressed', on ? 'true' : 'false');
  });

  form.addEventListener('submit', function (ev) {
    ev.preventDefault();
    go(number.value.trim());
  });
  // Three digits in the number field are enough.
  number.addEventListener('input', function () {
    number.value = number.value.replace(/\D/g, '').slice(0, 3);
    if (number.value.length === 3) go(number.value);
  });

  // Page numbers on the page and the colour keys load in place.
  document.addEventListener('click', function (ev) {
    var link = ev.target.closest && ev.target.closest('#tt-screen a[data-page], #tt-keys a[data-page]');
    if (!link || ev.ctrlKey || ev.metaKey || ev.shiftKey || ev.button !== 0) return;
    ev.preventDefault();
    go(link.getAttribute('data-page'));
  });

  document.addEventListener('keydown', function (ev) {
    if (ev.ctrlKey || ev.metaKey || ev.altKey) return;
    var t = ev.target;
    if (t && (t.tagName === 'INPUT' || t.tagName === 'SELECT' || t.tagName === 'TEXTAREA')) return;
    if (/^\d$/.test(ev.key)) {
      typed = (typed + ev.key).slice(-3);
      number.value = (typed + '--').slice(0, 3);
      if (typed.length === 3) go(typed);
      ev.preventDefault();
      return;
    }
    var action = {
      ArrowUp: function () { step('next'); }, PageUp: function () { step('next'); },
      ArrowDown: function () { step('prev'); }, PageDown: function () { step('prev'); },
      ArrowRight: function () { subStep(1); }, ArrowLeft: function () { subStep(-1); },
      Escape: function () { typed = ''; number.value = state.page; },
    }[ev.key];
    if (!action) return;
    ev.preventDefault();
    action();
  });

  window.addEventListener('popstate', function (ev) {
    var s = ev.state || { page: viewer.getAttribute('data-page'), sub: viewer.getAttribute('data-sub') };
    load(s.page, s.sub, '', null);
  });

  load(state.page, state.sub, '', 'replace');
})();
