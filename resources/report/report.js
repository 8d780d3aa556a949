// Plugwarden's report page: filters and sorts the tables the page already holds, opens an
// object's groups of computers in place, and turns the ratings typed for unknown objects into a
// site database. It reads nothing but the page.
'use strict';
(function () {
  var tables = Array.prototype.slice.call(document.querySelectorAll('table.sortable'));
  var objectTable = document.getElementById('object-table');
  var groupTable = document.getElementById('computer-table');
  var filterBox = document.getElementById('filter');
  var shown = document.getElementById('shown');

  Array.prototype.forEach.call(document.querySelectorAll('[data-script]'), function (e) {
    e.hidden = false;
  });
  document.documentElement.classList.add('scripted');

  function rowsOf(table) {
    return Array.prototype.slice.call(table.tBodies[0].rows);
  }

  // Each row's searchable text, lower case (the rating controls left out), taken in idle time
  // after the page has shown, a slice at a time, or at the first filter if that comes sooner.
  var searchText = new Map();
  function textOf(row) {
    var text = searchText.get(row);
    if (text !== undefined) return text;
    var parts = [];
    for (var i = 0; i < row.cells.length; i++) {
      if (!row.cells[i].classList.contains('rate')) parts.push(row.cells[i].textContent);
    }
    text = parts.join('\t').toLowerCase();
    searchText.set(row, text);
    return text;
  }
  if (window.requestIdleCallback) {
    var unread = null;
    var next = 0;
    var readSome = function (deadline) {
      if (unread === null) unread = [].concat.apply([], tables.map(rowsOf));
      while (next < unread.length && deadline.timeRemaining() > 1) textOf(unread[next++]);
      if (next < unread.length) {
        requestIdleCallback(readSome);
      } else {
        unread = [];
      }
    };
    requestIdleCallback(readSome);
  }

  var visible = tables.map(function (table) { return table.tBodies[0].rows.length; });
  function showCounts() {
    var words = tables.map(function (table, t) {
      var name = table === objectTable ? 'objects' : 'groups';
      return visible[t] + ' of ' + table.tBodies[0].rows.length + ' ' + name;
    });
    shown.textContent = words.join(', ') + ' shown';
  }

  // The groups an object row links to, by their rows' ids.
  var groupsOf = new Map();
  function groupIds(row) {
    var ids = groupsOf.get(row);
    if (ids !== undefined) return ids;
    ids = Array.prototype.map.call(row.querySelectorAll('td.hosts a.group'), function (a) {
      return a.getAttribute('href').slice(1);
    });
    groupsOf.set(row, ids);
    return ids;
  }

  // One pass over the rows writing only the rows that change, reading nothing of the layout.
  // The groups first: an object is shown where its own text matches or a group it is in does,
  // so that a computer's name finds the objects it holds.
  function applyFilter() {
    var wanted = filterBox.value.trim().toLowerCase();
    var matched = new Set();
    [groupTable, objectTable].forEach(function (table) {
      var t = tables.indexOf(table);
      var rows = table.tBodies[0].rows;
      var count = 0;
      for (var i = 0; i < rows.length; i++) {
        var row = rows[i];
        var show = wanted === '' || textOf(row).indexOf(wanted) >= 0;
        if (table === groupTable && show && wanted !== '') matched.add(row.id);
        if (!show && table === objectTable && matched.size > 0) {
          show = groupIds(row).some(function (id) { return matched.has(id); });
        }
        if (row.hidden !== !show) row.hidden = !show;
        if (show) count++;
      }
      visible[t] = count;
    });
    showCounts();
  }

  var pending = 0;
  filterBox.addEventListener('input', function () {
    if (pending) cancelAnimationFrame(pending);
    pending = requestAnimationFrame(function () {
      pending = 0;
      applyFilter();
    });
  });

  // Sorted keys first, then the rows put back in that order through one fragment.
  function sortBy(table, column, numeric, descending) {
    var body = table.tBodies[0];
    var keyed = rowsOf(table).map(function (row, i) {
      var cell = row.cells[column];
      var value = cell.dataset.v !== undefined ? cell.dataset.v : cell.textContent;
      return { row: row, key: numeric ? Number(value) : value.toLowerCase(), i: i };
    });
    keyed.sort(function (a, b) {
      var order = a.key < b.key ? -1 : a.key > b.key ? 1 : a.i - b.i;
      return descending && a.key !== b.key ? -order : order;
    });
    // Emptied at once, not row by row as each moves.
    body.replaceChildren();
    var fragment = document.createDocumentFragment();
    keyed.forEach(function (k) { fragment.appendChild(k.row); });
    body.appendChild(fragment);
  }

  tables.forEach(function (table) {
    var heads = Array.prototype.slice.call(table.tHead.rows[0].cells);
    heads.forEach(function (th, column) {
      if (th.classList.contains('rate')) return;
      var button = document.createElement('button');
      button.type = 'button';
      button.textContent = th.textContent;
      th.textContent = '';
      th.appendChild(button);
      button.addEventListener('click', function () {
        var descending = th.getAttribute('aria-sort') === 'ascending';
        heads.forEach(function (other) { other.removeAttribute('aria-sort'); });
        sortBy(table, column, th.dataset.type === 'number', descending);
        th.setAttribute('aria-sort', descending ? 'descending' : 'ascending');
      });
    });
  });

  // A rating's controls, made when its row's button is pressed.
  function ratingControls(button) {
    var select = document.createElement('select');
    select.setAttribute('aria-label', 'Rating');
    select.dataset.id = button.dataset.id;
    ['', 'L', 'O', 'X'].forEach(function (value) {
      var option = document.createElement('option');
      option.value = value;
      option.textContent = value === '' ? '-' : value;
      select.appendChild(option);
    });
    var note = document.createElement('input');
    note.type = 'text';
    note.setAttribute('aria-label', 'Note');
    note.placeholder = 'note';
    note.maxLength = 500;
    var cell = button.parentNode;
    cell.replaceChild(select, button);
    cell.appendChild(document.createTextNode(' '));
    cell.appendChild(note);
    select.focus();
  }
  // A group named under an object opens to its computers' names, copied as text from the
  // group's row (without scripting the link leads to that row); they go below the group's line.
  var opened = new Map();
  function toggleGroup(link) {
    var names = opened.get(link);
    if (names !== undefined) {
      names.remove();
      opened.delete(link);
      link.removeAttribute('aria-expanded');
      return;
    }
    var group = document.getElementById(link.getAttribute('href').slice(1));
    names = document.createElement('span');
    names.className = 'names';
    names.textContent = group.querySelector('.list').textContent;
    var next = link.nextElementSibling;
    while (next !== null && !next.classList.contains('group')) next = next.nextElementSibling;
    link.parentNode.insertBefore(names, next);
    opened.set(link, names);
    link.setAttribute('aria-expanded', 'true');
  }
  objectTable.tBodies[0].addEventListener('click', function (event) {
    var target = event.target;
    if (target.tagName === 'BUTTON' && target.parentNode.classList.contains('rate')) {
      ratingControls(target);
    } else if (target.tagName === 'A' && target.classList.contains('group')) {
      event.preventDefault();
      toggleGroup(target);
    }
  });

  // The site database, built as an XML document and serialised by the browser, so that no
  // text typed or shown can break out of its element.
  var saveButton = document.getElementById('save-ratings');
  var saveStatus = document.getElementById('save-status');
  var output = document.getElementById('site-database');
  var download = document.getElementById('download');
  var url = null;

  function plainText(text) {
    // XML 1.0 cannot carry most control characters.
    return text.replace(/[\u0000-\u0008\u000b\u000c\u000e-\u001f\u007f-\u009f\ufffe\uffff]/g, '');
  }

  saveButton.addEventListener('click', function () {
    var doc = document.implementation.createDocument(null, 'dataroot', null);
    var root = doc.documentElement;
    var count = 0;
    function add(parent, name, text, indent) {
      parent.appendChild(doc.createTextNode(indent));
      var element = doc.createElement(name);
      element.appendChild(doc.createTextNode(text));
      parent.appendChild(element);
    }
    Array.prototype.forEach.call(document.querySelectorAll('#object-table select'), function (s) {
      if (s.value === '') return;
      var note = plainText(s.parentNode.querySelector('input').value.trim());
      var entry = doc.createElement('BHO');
      add(entry, 'id', s.dataset.id, '\n\t\t');
      add(entry, 'risk', s.value, '\n\t\t');
      if (note !== '') add(entry, 'desc', note, '\n\t\t');
      entry.appendChild(doc.createTextNode('\n\t'));
      root.appendChild(doc.createTextNode('\n\t'));
      root.appendChild(entry);
      count++;
    });
    if (count === 0) {
      saveStatus.textContent = 'Choose L, O or X for at least one unknown object first.';
      return;
    }
    root.appendChild(doc.createTextNode('\n'));
    var text = '<?xml version="1.0" encoding="UTF-8"?>\n' +
      new XMLSerializer().serializeToString(doc) + '\n';
    output.value = text;
    output.hidden = false;
    if (url !== null) URL.revokeObjectURL(url);
    url = URL.createObjectURL(new Blob([text], { type: 'application/xml' }));
    download.href = url;
    download.hidden = false;
    saveStatus.textContent = count + (count === 1 ? ' rating' : ' ratings') +
      ' saved; give the file to plugwarden-scan --database.';
    download.click();
  });

  showCounts();
})();
