// The form can only be sent as a GET request, so its passwords travel in the address. Sent
// from here the address never reaches the browser's history or the address bar; the answer
// replaces the page. Without this script the form is sent as usual.
(function () {
  'use strict';
  document.addEventListener('submit', function (ev) {
    var form = ev.target;
    if (!form.matches || !form.matches('form.config') || !window.fetch || !window.DOMParser) return;
    ev.preventDefault();
    var data = new FormData(form);
    if (ev.submitter && ev.submitter.name) data.append(ev.submitter.name, ev.submitter.value);
    var url = form.getAttribute('action') + '?' + new URLSearchParams(data).toString();
    fetch(url, { credentials: 'same-origin' })
      .then(function (r) {
        if (!r.ok) throw new Error(r.status + ' ' + r.statusText);
        return r.text();
      })
      .then(function (html) {
        var doc = new DOMParser().parseFromString(html, 'text/html');
        document.title = doc.title;
        document.documentElement.lang = doc.documentElement.lang;
        document.body.replaceWith(document.adoptNode(doc.body));
        var notice = document.querySelector('main .notice');
        if (notice) notice.scrollIntoView({ block: 'center' });
      })
      .catch(function (e) { window.alert(e.message); });
  });
})();
