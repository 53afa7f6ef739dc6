/*
 * Holds the inline style sheet and the scripts of the report page as constant text. Whatever
 * differs between reports reaches the scripts through the page: kReportJs parses the JSON in
 * #quenmar-data, fills #chart-list with charts, shows #tip beside the pointer and sorts tables of
 * class "sortable". Those elements must already stand in the page when it runs, as it looks them
 * up at once. The scripts share window.quenmarErrors, made by kErrorCatcherJs and read by
 * kSelfCheckJs, so their order matters. Including html_assets.h here is needed too: without its
 * extern declarations these const arrays would have internal linkage and other files could not
 * link to them.
 */
#include "report/html_assets.h"

namespace quenmar::report {

// Class names and ids here are shared with kReportJs, so rename them in both places. The script
// builds svg.chart with .axis, .line, .span, .cursor and .dot, and sets aria-sort on a header,
// from which the ::after rules draw the arrow. #tip is fixed because the script places it by
// clientX and clientY, keeps white space because its lines are joined with newlines, and ignores
// the pointer so that it cannot take mouse events from the chart beneath. It sets no display,
// which would override the hidden attribute that hides it. The raw string passes escapes such as
// \25B2 to the browser unchanged.
const char kReportCss[] = R"css(
:root { --fg: #1d2330; --muted: #5b6474; --line: #d8dde6; --ok: #1a7f37; --bad: #c62828; --band: #dce8f7;
  --band2: #eef3f9; --failband: #f7c9c9; --over: #ffe0e0; }
* { box-sizing: border-box; }
body { margin: 0 auto; padding: 16px 24px 48px; max-width: 1500px; color: var(--fg);
  font: 14px/1.45 system-ui, -apple-system, "Segoe UI", Roboto, "DejaVu Sans", sans-serif; }
h1 { font-size: 22px; margin: 4px 0; } h2 { font-size: 18px; margin: 28px 0 6px; } h3 { font-size: 15px; }
code { font: 13px ui-monospace, "DejaVu Sans Mono", monospace; word-break: break-all; }
.run { margin: 0 0 8px; color: var(--muted); }
.facts { display: flex; flex-wrap: wrap; gap: 8px 32px; margin: 8px 0; }
.facts dt { color: var(--muted); font-size: 12px; text-transform: uppercase; letter-spacing: .04em; }
.facts dd { margin: 0; font-size: 18px; font-weight: 600; }
.ok { color: var(--ok); } .bad { color: var(--bad); }
.notes { background: #fff8e1; border: 1px solid #f0dca0; border-radius: 4px; padding: 8px 8px 8px 28px; }
.hint { color: var(--muted); margin: 0 0 8px; }
.swatch { display: inline-block; width: 12px; height: 12px; vertical-align: middle; background: var(--band); }
.swatch.failed { background: var(--failband); }
.scroll { overflow-x: auto; }
table { border-collapse: collapse; font-size: 13px; }
th, td { border-bottom: 1px solid var(--line); padding: 4px 8px; text-align: left; vertical-align: top; }
th { position: sticky; top: 0; background: #f4f6f9; cursor: pointer; user-select: none; white-space: nowrap; }
th[aria-sort=ascending]::after { content: " \25B2"; } th[aria-sort=descending]::after { content: " \25BC"; }
td.num { text-align: right; font-variant-numeric: tabular-nums; white-space: nowrap; }
tbody tr:nth-child(even) { background: #fafbfc; }
tr.failed td, tr.regression td:first-child, tr.regression td:nth-child(2) { background: #fdecec; }
tr.failed td:nth-child(4) { color: var(--bad); font-weight: 600; }
tr.test-row td:nth-child(-n+4), tr.compare-row td:nth-child(-n+2) { white-space: nowrap; }
td.grew { color: #8a4b00; font-weight: 600; }
.over { background: var(--over); color: var(--bad); font-weight: 600; }
td small { color: inherit; }
#chart-list { display: grid; grid-template-columns: 1fr; gap: 8px 16px; }
figure { margin: 0; }
figcaption { font-weight: 600; } figcaption span { font-weight: 400; color: var(--muted); }
svg.chart { display: block; width: 100%; height: auto; overflow: visible; }
svg.chart text { font-size: 11px; fill: var(--muted); }
svg.chart .axis { stroke: var(--line); } svg.chart .line { fill: none; stroke: #1f5fbf; stroke-width: 1.2; }
svg.chart .span { fill: var(--band); } svg.chart .span.odd { fill: var(--band2); }
svg.chart .span.failed { fill: var(--failband); } svg.chart .cursor { stroke: #333; stroke-dasharray: 3 3; }
svg.chart .dot { fill: #1f5fbf; }
#tip { position: fixed; pointer-events: none; background: rgba(29, 35, 48, .92); color: #fff; padding: 4px 8px;
  border-radius: 4px; font-size: 12px; white-space: pre; z-index: 10; }
)css";

// Belongs in a script element of its own ahead of the others. The array has to exist before
// anything can fail, and an uncaught exception or a syntax error ends only the script element it
// occurs in, so this listener still hears of it and kSelfCheckJs can still run and report it. The
// listener is registered without capture, so it gets script errors but not failed loads of
// elements, whose error events do not bubble. Only the message is kept, turned into a string, in
// the order the errors happened; kSelfCheckJs later publishes the first one.
const char kErrorCatcherJs[] = R"js(
window.quenmarErrors = [];
window.addEventListener('error', function (e) { window.quenmarErrors.push(String(e.message)); });
)js";

// Expects data.t in ascending order, since indexAt searches it by halves, and each column's values
// parallel to it. indexAt rounds mid up because lo = mid would otherwise loop forever on two
// entries. Long series are thinned per pixel: a list 1200 wide gives two charts of 592, a plot of
// 508 and 508 buckets, so 5080 samples make 10 per bucket and at most 1016 points. Keeping the
// lowest and highest preserves spikes, and adding them in time order keeps the line from running
// backwards. sortTable falls back on the current row index, so equal rows keep their order in both
// directions.
const char kReportJs[] = R"js(
(function () {
  'use strict';
  var data = JSON.parse(document.getElementById('quenmar-data').textContent);
  var NS = 'http://www.w3.org/2000/svg';
  var tip = document.getElementById('tip');

  function svg(name, attrs, parent) {
    var node = document.createElementNS(NS, name);
    for (var key in attrs) node.setAttribute(key, attrs[key]);
    if (parent) parent.appendChild(node);
    return node;
  }
  function figure(v) { return Number.isInteger(v) ? String(v) : v.toFixed(2); }
  // With `step`, as many decimals as the axis' step needs.
  function seconds(ms, step) {
    var decimals = step === undefined ? 1 : Math.max(0, Math.min(3, Math.ceil(-Math.log10(step / 1000))));
    return (ms / 1000).toFixed(decimals) + ' s';
  }
  // A round step (1, 2 or 5 times a power of ten) of at least `raw`.
  function niceStep(raw) {
    var power = Math.pow(10, Math.floor(Math.log10(raw)));
    var factors = [1, 2, 5, 10];
    for (var i = 0; i < factors.length; i++) if (factors[i] * power >= raw) return factors[i] * power;
    return 10 * power;
  }
  // The last index whose time is at most t (0 when none is).
  function indexAt(times, t) {
    var lo = 0, hi = times.length - 1;
    while (lo < hi) {
      var mid = (lo + hi + 1) >> 1;
      if (times[mid] <= t) lo = mid; else hi = mid - 1;
    }
    return lo;
  }
  function testsAt(t) {
    var names = [];
    data.tests.forEach(function (test) {
      if (test.start <= t && t <= test.to) names.push('#' + test.n + ' ' + test.label + ' (' + test.outcome + ')');
    });
    return names;
  }

  function drawCharts() {
    var list = document.getElementById('chart-list');
    var times = data.t;
    var n = times.length;
    // Two charts side by side on a wide screen.
    var available = list.clientWidth || 1000;
    var perRow = available >= 1100 ? 2 : 1;
    list.style.gridTemplateColumns = 'repeat(' + perRow + ', minmax(0, 1fr))';
    var width = Math.max(480, Math.floor((available - 16 * (perRow - 1)) / perRow));
    var height = 160, left = 70, right = 14, top = 8, bottom = 22;
    var tmin = n ? times[0] : 0, tmax = n ? times[n - 1] : 1;
    data.tests.forEach(function (test) { tmin = Math.min(tmin, test.start); tmax = Math.max(tmax, test.to); });
    if (tmax <= tmin) tmax = tmin + 1;
    var plotWidth = width - left - right, plotHeight = height - top - bottom;
    function x(t) { return left + (t - tmin) / (tmax - tmin) * plotWidth; }

    data.columns.forEach(function (column) {
      var values = column.values;
      var vmin = Infinity, vmax = -Infinity;
      values.forEach(function (v) { if (v < vmin) vmin = v; if (v > vmax) vmax = v; });
      if (!n) { vmin = 0; vmax = 1; }
      if (vmin > 0 && vmin < vmax / 2) vmin = 0;
      if (vmax === vmin) { vmax = vmin + 1; }
      function y(v) { return top + plotHeight - (v - vmin) / (vmax - vmin) * plotHeight; }

      var box = document.createElement('figure');
      var caption = document.createElement('figcaption');
      caption.textContent = column.name + ' ';
      var meaning = document.createElement('span');
      meaning.textContent = column.meaning;
      caption.appendChild(meaning);
      box.appendChild(caption);
      var chart = svg('svg', {'class': 'chart', viewBox: '0 0 ' + width + ' ' + height, role: 'img',
                              'data-column': column.name}, box);
      svg('title', {}, chart).textContent = column.name;

      data.tests.forEach(function (test, i) {
        var a = x(test.start), b = Math.max(x(test.to), a + 1);
        var band = svg('rect', {'class': 'span' + (test.failed ? ' failed' : (i % 2 ? ' odd' : '')),
                                x: a, y: top, width: b - a, height: plotHeight}, chart);
        svg('title', {}, band).textContent = '#' + test.n + ' ' + test.label + ' (' + test.outcome + ')';
      });
      svg('line', {'class': 'axis', x1: left, y1: top + plotHeight, x2: width - right, y2: top + plotHeight}, chart);
      svg('line', {'class': 'axis', x1: left, y1: top, x2: left, y2: top + plotHeight}, chart);
      [vmin, (vmin + vmax) / 2, vmax].forEach(function (v) {
        svg('text', {x: left - 6, y: y(v) + 4, 'text-anchor': 'end'}, chart).textContent = figure(v);
      });
      var step = niceStep((tmax - tmin) / 6);
      for (var t = Math.ceil(tmin / step) * step; t <= tmax; t += step) {
        svg('line', {'class': 'axis', x1: x(t), x2: x(t), y1: top + plotHeight, y2: top + plotHeight + 4}, chart);
        svg('text', {x: x(t), y: height - 6, 'text-anchor': 'middle'}, chart).textContent = seconds(t, step);
      }

      // At most two points (the lowest and the highest) per pixel column.
      var path = [];
      var buckets = Math.max(1, Math.floor(plotWidth));
      var perBucket = n / buckets;
      if (perBucket <= 2) {
        for (var i = 0; i < n; i++) path.push(x(times[i]).toFixed(1) + ',' + y(values[i]).toFixed(1));
      } else {
        for (var bucket = 0; bucket < buckets; bucket++) {
          var from = Math.floor(bucket * perBucket), to = Math.min(n, Math.floor((bucket + 1) * perBucket));
          if (from >= to) continue;
          var lo = from, hi = from;
          for (var j = from; j < to; j++) {
            if (values[j] < values[lo]) lo = j;
            if (values[j] > values[hi]) hi = j;
          }
          var first = Math.min(lo, hi), second = Math.max(lo, hi);
          path.push(x(times[first]).toFixed(1) + ',' + y(values[first]).toFixed(1));
          if (second !== first) path.push(x(times[second]).toFixed(1) + ',' + y(values[second]).toFixed(1));
        }
      }
      if (path.length) svg('polyline', {'class': 'line', points: path.join(' ')}, chart);

      var cursor = svg('line', {'class': 'cursor', x1: 0, x2: 0, y1: top, y2: top + plotHeight,
                                visibility: 'hidden'}, chart);
      var dot = svg('circle', {'class': 'dot', r: 3, cx: 0, cy: 0, visibility: 'hidden'}, chart);
      chart.addEventListener('mousemove', function (event) {
        if (!n) return;
        var rect = chart.getBoundingClientRect();
        var px = (event.clientX - rect.left) * width / rect.width;
        var t = tmin + (px - left) / plotWidth * (tmax - tmin);
        var i = indexAt(times, t);
        if (i + 1 < n && times[i + 1] - t < t - times[i]) i++;
        cursor.setAttribute('x1', x(times[i]));
        cursor.setAttribute('x2', x(times[i]));
        dot.setAttribute('cx', x(times[i]));
        dot.setAttribute('cy', y(values[i]));
        cursor.setAttribute('visibility', 'visible');
        dot.setAttribute('visibility', 'visible');
        var lines = [seconds(times[i]) + '   ' + column.name + ' ' + figure(values[i])].concat(testsAt(times[i]));
        tip.textContent = lines.join('\n');
        tip.hidden = false;
        tip.style.left = Math.min(event.clientX + 14, window.innerWidth - tip.offsetWidth - 4) + 'px';
        tip.style.top = (event.clientY + 14) + 'px';
      });
      chart.addEventListener('mouseleave', function () {
        cursor.setAttribute('visibility', 'hidden');
        dot.setAttribute('visibility', 'hidden');
        tip.hidden = true;
      });
      list.appendChild(box);
    });
  }

  // Sort keys: a cell's data-v when it has one (a number; empty for a
  // missing value, which sorts last either way), otherwise its text.
  function sortKey(cell) {
    var v = cell.getAttribute('data-v');
    if (v === null) return {text: cell.textContent};
    if (v === '') return null;
    return {number: parseFloat(v), text: cell.textContent};
  }
  function compareKeys(a, b) {
    if ('number' in a && 'number' in b) return a.number < b.number ? -1 : (a.number > b.number ? 1 : 0);
    return String(a.text).localeCompare(String(b.text), undefined, {numeric: true});
  }
  function sortTable(table, column, header) {
    var ascending = header.getAttribute('aria-sort') !== 'ascending';
    Array.prototype.forEach.call(table.tHead.rows[0].cells, function (th) { th.removeAttribute('aria-sort'); });
    header.setAttribute('aria-sort', ascending ? 'ascending' : 'descending');
    var body = table.tBodies[0];
    var rows = Array.prototype.slice.call(body.rows).map(function (row, index) {
      return {row: row, key: sortKey(row.cells[column]), index: index};
    });
    rows.sort(function (a, b) {
      if (a.key === null || b.key === null) {
        if (a.key === b.key) return a.index - b.index;
        return a.key === null ? 1 : -1;
      }
      var order = compareKeys(a.key, b.key);
      return (ascending ? order : -order) || a.index - b.index;
    });
    rows.forEach(function (entry) { body.appendChild(entry.row); });
  }
  function makeSortable(table) {
    Array.prototype.forEach.call(table.tHead.rows[0].cells, function (header, column) {
      header.tabIndex = 0;
      header.addEventListener('click', function () { sortTable(table, column, header); });
      header.addEventListener('keydown', function (event) {
        if (event.key === 'Enter' || event.key === ' ') { event.preventDefault(); sortTable(table, column, header); }
      });
    });
  }

  drawCharts();
  Array.prototype.forEach.call(document.querySelectorAll('table.sortable'), makeSortable);
})();
)js";

// Has to run after kReportJs, which draws synchronously, so the counts describe the finished page.
// drawCharts appends a figure to the list only once it is complete, so a chart that failed halfway
// is not counted. For example, an exception in the third column leaves data-charts at 2,
// data-js-errors at 1 and the message in data-js-error, and the tables are then not sortable,
// because that step follows the drawing. Without errors data-js-error is absent, not empty. Errors
// raised later, say by a mouse handler, still enter window.quenmarErrors but no longer change
// these attributes.
const char kSelfCheckJs[] = R"js(
document.body.setAttribute('data-charts', String(document.querySelectorAll('svg.chart').length));
document.body.setAttribute('data-test-rows', String(document.querySelectorAll('#tests tbody tr').length));
document.body.setAttribute('data-js-errors', String(window.quenmarErrors.length));
if (window.quenmarErrors.length) document.body.setAttribute('data-js-error', window.quenmarErrors[0]);
)js";

}  // namespace quenmar::report
