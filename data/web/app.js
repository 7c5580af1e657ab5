// The web page of qzclientd: every text from the network is put in as text
// (textContent), never as markup; chat formatting comes as runs we render.
'use strict';

const $ = (id) => document.getElementById(id);
const api = async (method, path, body) => {
  const init = { method, credentials: 'same-origin', headers: {} };
  if (body !== undefined) {
    init.headers['Content-Type'] = 'application/json';
    init.body = JSON.stringify(body);
  }
  const reply = await fetch('/api/v1/' + path, init);
  let data = {};
  try { data = await reply.json(); } catch (e) { /* an empty body */ }
  if (reply.status === 401) showLogin();
  if (!reply.ok) throw new Error(data.error || reply.statusText);
  return data;
};
const el = (tag, text, props) => {
  const e = document.createElement(tag);
  if (text !== undefined && text !== null) e.textContent = String(text);
  if (props) Object.assign(e, props);
  return e;
};
// The page's words in the daemon's language (GET words): w(key, ...) with
// %1, %2 ... filled in. The HTML's own English shows until they arrive.
let words = {};
const w = (key, ...args) => String(words[key] ?? key).replace(/%(\d)/g, (m, n) => String(args[n - 1] ?? m));
function applyWords() {
  for (const e of document.querySelectorAll('[data-word]')) if (words[e.dataset.word]) e.textContent = words[e.dataset.word];
  for (const e of document.querySelectorAll('[data-word-placeholder]')) if (words[e.dataset.wordPlaceholder]) e.placeholder = words[e.dataset.wordPlaceholder];
}

// A passing message, or else the standing one (no password set).
let standing = '';
const banner = (text) => { const b = $('banner'); b.textContent = text || standing; b.hidden = !b.textContent; };
const report = (error) => banner(error.message || String(error));

// Each cell names its column (a phone shows the rows as cards).
function labelCells(table) {
  const names = [...(table.tHead ? table.tHead.rows[0].cells : [])].map((th) => th.textContent);
  for (const tr of table.tBodies[0] ? table.tBodies[0].rows : []) [...tr.cells].forEach((td, i) => { td.dataset.label = names[i] || ''; });
}

// A table from {"columns": [...], "rows": [[...]]}.
function fillTable(table, data, leadingNumber) {
  table.replaceChildren();
  const head = table.createTHead().insertRow();
  for (const c of data.columns || []) head.append(el('th', c));
  const body = table.createTBody();
  for (const row of data.rows || []) {
    const tr = body.insertRow();
    for (const cell of leadingNumber ? row.slice(1) : row) tr.append(el('td', cell));
  }
  labelCells(table);
}

// One chat entry from its runs.
function entryNode(entry) {
  const line = el('div');
  for (const run of entry.runs || [{ text: entry.text }]) {
    const span = el('span', run.text);
    if (run.bold) span.style.fontWeight = 'bold';
    if (run.italic) span.style.fontStyle = 'italic';
    if (run.underline) span.style.textDecoration = 'underline';
    if (typeof run.colour === 'string' && /^#[0-9a-f]{6}$/i.test(run.colour)) span.style.color = run.colour;
    line.append(span);
  }
  return line;
}
function appendTo(log, node) {
  const atEnd = log.scrollTop + log.clientHeight >= log.scrollHeight - 4;
  log.append(node);
  while (log.childNodes.length > 2000) log.firstChild.remove();
  if (atEnd) log.scrollTop = log.scrollHeight;
}

// ---- panels ----------------------------------------------------------------

async function refreshStatus() {
  const s = await api('GET', 'status');
  $('statusLine').textContent = w('statusline', s.nickname, s.hub.state + (s.hub.address ? ' (' + s.hub.address + ')' : ''),
                                  s.users, s.shares.summary, s.transfers);
  $('hubState').textContent = w('hubstate', s.hub.state);
  if (!$('hubAddress').value) $('hubAddress').value = s.hub.address || '';
}
const loaders = {
  hubs: async () => { await refreshStatus(); fillTable($('hubList'), await api('GET', 'hubs')); },
  chat: async () => {
    const c = await api('GET', 'chat');
    $('chatLines').replaceChildren(...c.entries.map(entryNode));
    $('chatLines').scrollTop = $('chatLines').scrollHeight;
    fillTable($('userList'), await api('GET', 'users'));
  },
  pm: async () => {
    const nick = $('pmNick').value.trim();
    if (!nick) return;
    const p = await api('GET', 'pm/' + encodeURIComponent(nick));
    $('pmLines').replaceChildren(...p.entries.map(entryNode));
  },
  search: async () => {},
  transfers: async () => { showDownloads(await api('GET', 'downloads')); fillTable($('uploads'), await api('GET', 'uploads'), true); },
  shares: async () => {
    const s = await api('GET', 'shares');
    $('shareState').textContent = w('sharestate', s.files, s.megabytes) + (s.building ? ' - ' + w('building') : '');
    $('sharePaths').replaceChildren(...s.paths.map((path) => {
      const li = el('li', path + ' ');
      const remove = el('button', w('remove'), { type: 'button' });
      remove.onclick = () => api('DELETE', 'shares', { path }).then(loaders.shares, report);
      li.append(remove);
      return li;
    }));
  },
  settings: async () => {
    const s = await api('GET', 'settings');
    const form = $('settingsForm');
    for (const [key, value] of Object.entries(s)) {
      const input = form.elements[key];
      if (!input) continue;
      if (input.type === 'checkbox') input.checked = !!value; else input.value = value;
    }
  },
  news: async () => {
    const n = await api('GET', 'news');
    fillTable($('newsList'), n.threads);
    [...$('newsList').tBodies[0].rows].forEach((tr, row) => {
      tr.style.cursor = 'pointer';
      tr.onclick = () => api('POST', 'news/open', { row }).then(() => setTimeout(loaders.news, 700), report);
    });
    newsThread = n.thread;
    $('newsTitle').textContent = n.title;
    $('newsText').textContent = n.text;
  },
  alerts: async () => fillTable($('alertList'), await api('GET', 'alerts')),
};

function showDownloads(d) {
  $('downloadFolder').textContent = w('savedto', d.folder);
  const body = $('downloads').tBodies[0];
  body.replaceChildren();
  for (const x of d.downloads) {
    const tr = body.insertRow();
    tr.append(el('td', x.name), el('td', x.size), el('td', x.status));
    const started = x.progress >= 0;
    const bar = el('progress', null, { max: 100, value: started ? x.progress : 0 });
    const cell = el('td'); cell.append(bar, el('span', started ? ' ' + x.progress + '%' : '')); tr.append(cell);
    tr.append(el('td', x.rate), el('td', x.eta));
    const actions = el('td');
    for (const [label, go] of [[w('pause'), () => api('POST', `downloads/${x.n}/pause`)],
                               [w('resume'), () => api('POST', `downloads/${x.n}/resume`)],
                               [w('remove'), () => api('DELETE', `downloads/${x.n}`)]]) {
      const b = el('button', label, { type: 'button' });
      b.onclick = () => go().then(loaders.transfers, report);
      actions.append(b);
    }
    tr.append(actions);
  }
  labelCells($('downloads'));
}

let searchId = -1;
async function showResults() {
  if (searchId < 0) return;
  const r = await api('GET', 'search/' + searchId);
  $('searchStatus').textContent = [r.status, r.count].filter(Boolean).join(' - ');
  const body = $('results').tBodies[0];
  body.replaceChildren();
  for (const x of r.results) {
    const tr = body.insertRow();
    tr.append(el('td', x.name), el('td', x.size), el('td', x.slots), el('td', x.source));
    const cell = el('td');
    const get = el('button', w(x.queued ? 'queued' : 'download'), { type: 'button', disabled: x.queued });
    get.onclick = () => api('POST', 'downloads', { result: x.result }).then(() => {
      get.textContent = w('queued');
      get.disabled = true;
      // The download's own search for more sources may have taken this
      // search's place; the rows shown stay.
      return showResults().catch(() => {});
    }, report);
    cell.append(get);
    tr.append(cell);
  }
  labelCells($('results'));
}

let current = 'hubs', newsThread = '';
function show(panel) {
  if (!loaders[panel]) panel = 'hubs';
  current = panel;
  if (location.hash !== '#' + panel) history.replaceState(null, '', '#' + panel);
  for (const b of $('tabs').children) b.classList.toggle('active', b.dataset.panel === panel);
  for (const p of document.querySelectorAll('.panel')) p.hidden = p.id !== panel;
  loaders[panel]().catch(report);
}

// ---- live updates ----------------------------------------------------------

let socket = null, retry = 1000, pending = null;
function connectEvents() {
  const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
  socket = new WebSocket(`${scheme}//${location.host}/api/v1/events`);
  socket.onopen = () => { retry = 1000; banner(''); loaders[current]().catch(report); };
  socket.onclose = () => {
    banner(w('lost'));
    setTimeout(connectEvents, retry);
    retry = Math.min(retry * 2, 30000);
  };
  socket.onmessage = (m) => {
    let e;
    try { e = JSON.parse(m.data); } catch (x) { return; }
    switch (e.type) {
      case 'chat': appendTo($('chatLines'), entryNode(e)); break;
      case 'pm':
        if (e.name.toLowerCase() === $('pmNick').value.trim().toLowerCase()) loaders.pm().catch(report);
        else banner(w('pmfrom', e.name));
        break;
      case 'downloads': if (current === 'transfers') showDownloads(e); break;
      case 'downloadComplete': banner(w('dlcomplete', e.name)); break;
      case 'searchResult': if (e.id === searchId) schedule(showResults); break;
      case 'alert': banner(`${e.headline}: ${e.text}`); break;
      case 'userJoined': case 'userLeft': if (current === 'chat') schedule(loaders.chat); break;
      default: schedule(() => (current === 'hubs' || current === 'shares' ? loaders[current]() : refreshStatus())); break;
    }
  };
}
// Many events in a burst become one reload.
function schedule(fn) {
  if (pending) return;
  pending = setTimeout(() => { pending = null; Promise.resolve(fn()).catch(report); }, 200);
}

// ---- forms -----------------------------------------------------------------

function wire() {
  for (const b of $('tabs').children) b.onclick = () => show(b.dataset.panel);
  $('connectForm').onsubmit = (e) => { e.preventDefault(); api('POST', 'hubs/connect', { address: $('hubAddress').value.trim() }).then(refreshStatus, report); };
  $('disconnect').onclick = () => api('POST', 'hubs/disconnect').then(refreshStatus, report);
  $('chatForm').onsubmit = (e) => {
    e.preventDefault();
    const text = $('chatText').value;
    if (text) api('POST', 'chat', { text }).then((r) => { $('chatText').value = r.left || ''; }, report);
  };
  $('pmOpen').onsubmit = (e) => { e.preventDefault(); loaders.pm().catch(report); };
  $('pmForm').onsubmit = (e) => {
    e.preventDefault();
    const nick = $('pmNick').value.trim(), text = $('pmText').value;
    if (nick && text) api('POST', 'pm/' + encodeURIComponent(nick), { text }).then(() => { $('pmText').value = ''; return loaders.pm(); }).catch(report);
  };
  $('searchForm').onsubmit = (e) => {
    e.preventDefault();
    api('POST', 'search', { query: $('searchQuery').value, type: Number($('searchType').value) })
      .then((r) => { searchId = r.id; $('searchStatus').textContent = r.status; $('results').tBodies[0].replaceChildren(); }, report);
  };
  $('shareForm').onsubmit = (e) => { e.preventDefault(); api('POST', 'shares', { path: $('sharePath').value.trim() }).then(loaders.shares, report); };
  $('rebuild').onclick = () => api('POST', 'shares/rebuild').then(loaders.shares, report);
  $('settingsForm').onsubmit = (e) => {
    e.preventDefault();
    const f = e.target.elements, change = {};
    for (const key of ['nickname', 'downloadFolder', 'profile']) change[key] = f[key].value;
    for (const key of ['connectionType', 'slots', 'uploadThrottleKb']) change[key] = Number(f[key].value);
    change.uploadThrottle = f.uploadThrottle.checked;
    api('PATCH', 'settings', change).then(() => { $('settingsResult').textContent = w('saved'); }, (x) => { $('settingsResult').textContent = x.message; });
  };
  $('newsRefresh').onclick = () => api('POST', 'news/list').then(() => setTimeout(loaders.news, 700), report);
  $('newsForm').onsubmit = (e) => {
    e.preventDefault();
    const post = { subject: $('newsSubject').value, body: $('newsBody').value };
    if ($('newsReply').checked) {
      if (!newsThread) { report(new Error(w('openthread'))); return; }
      post.thread = Number(newsThread);
    }
    api('POST', 'news', post).then(() => { $('newsBody').value = ''; setTimeout(loaders.news, 700); }, report);
  };
  $('logout').onclick = () => api('POST', 'auth/logout').then(() => location.reload(), report);
  $('login').onsubmit = (e) => {
    e.preventDefault();
    api('POST', 'auth/login', { password: $('password').value })
      .then(() => { $('password').value = ''; start(); }, (x) => { $('loginError').textContent = x.message; });
  };
}

function showLogin() { $('app').hidden = true; $('login').hidden = false; }

async function start() {
  if (!Object.keys(words).length) {
    try { words = (await api('GET', 'words')).words || {}; } catch (e) { /* English, as written */ }
    applyWords();
  }
  const auth = await api('GET', 'auth');
  if (!auth.loggedIn) { showLogin(); return; }
  $('login').hidden = true;
  $('app').hidden = false;
  if (!auth.passwordSet) { standing = words.nopassword ? w('nopassword') : auth.hint; banner(''); }
  refreshStatus().catch(report);
  if (!socket) connectEvents();
  show(location.hash.slice(1) || current);
}

wire();
start().catch(report);
