// The time-window page: channel sections the server marks as shown start open; the others
// stay closed until opened. Without scripts every section opens on a click.
(function () {
  'use strict';
  document.querySelectorAll('details.channel[data-open="block"]').forEach(function (d) { d.open = true; });
})();
