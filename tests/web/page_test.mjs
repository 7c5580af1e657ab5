// qzclientd's web page in headless Chromium: a qzhub and two qzclientd on
// loopback; the fetcher's page logs in, joins the hub, chats (and sees the
// sharer's line arrive live), searches the sharer's file, downloads it and
// watches its progress reach 100%; the file arrives byte-identical. At a
// phone's width (390 px) every panel fits: nothing runs off the side. A
// third qzclientd whose settings choose German shows the page in German.
// QZ_SCREENSHOTS=DIR saves a screenshot of each panel there.
//
//   node tests/web/page_test.mjs BUILD_DIR
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, writeFileSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

const build = process.argv[2];
if (!build) { console.error('usage: node page_test.mjs BUILD_DIR'); process.exit(2); }
const browserPath = process.env.CHROMIUM || '/usr/bin/chromium';
const shots = process.env.QZ_SCREENSHOTS;
const env = { ...process.env, QZ_NO_KEYRING: '1', QZ_NO_PORT_MAPPING: '1' };
delete env.DISPLAY; delete env.WAYLAND_DISPLAY; delete env.QT_QPA_PLATFORM;

const children = [];
const scratch = mkdtempSync(join(tmpdir(), 'qz-page-'));
// Stops the programs, waits until they have saved and gone, then cleans up.
async function finish(code) {
  await Promise.all(children.filter((c) => c.exitCode === null && c.signalCode === null).map((c) =>
    new Promise((resolve) => { c.once('exit', resolve); c.kill('SIGTERM'); setTimeout(resolve, 10000); })));
  rmSync(scratch, { recursive: true, force: true });
  process.exit(code);
}
class Failure extends Error {}
const fail = (why) => { throw new Failure(why); };
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Starts a program and waits for a line of its output.
function start(program, args, pattern) {
  return new Promise((resolve, reject) => {
    const child = spawn(join(build, program), args, { env });
    children.push(child);
    let out = '';
    const timer = setTimeout(() => reject(new Error(`${program} did not start: ${out}`)), 20000);
    const take = (d) => {
      out += d;
      const m = out.match(pattern);
      if (m) { clearTimeout(timer); resolve({ child, match: m }); }
    };
    child.stdout.on('data', take);
    child.stderr.on('data', take);
  });
}

function credentials(home, option, input) {
  const r = spawnSync(join(build, 'qzclientd'), ['--home', home, option], { env, input });
  if (r.status !== 0) fail(`qzclientd ${option}: ${r.stderr}`);
  return r.stdout.toString().trim();
}

async function daemon(name) {
  const home = join(scratch, name);
  mkdirSync(join(home, 'dl'), { recursive: true });
  credentials(home, '--set-password', `${name}-password\n`);
  const token = credentials(home, '--new-token', '');
  const { match } = await start('qzclientd', ['--home', home, '--foreground', '--listen', '127.0.0.1:0'],
                                /web listening on (http:\/\/127\.0\.0\.1:\d+)\//);
  const url = match[1];
  const call = async (method, path, body) => {
    const reply = await fetch(`${url}/api/v1/${path}`, {
      method, headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const data = await reply.json().catch(() => ({}));
    if (!reply.ok) throw new Error(`${method} ${path}: ${reply.status} ${data.error}`);
    return data;
  };
  return { name, home, url, call };
}

const panels = ['hubs', 'chat', 'pm', 'search', 'transfers', 'shares', 'settings', 'news', 'alerts'];

// The controls a panel shows (with the header's and the tabs').
const controlsShown = (page, panel) => page.evaluate((id) =>
  [...document.querySelectorAll(`header *, #tabs *, #${id} *`)]
    .filter((e) => e.matches('input, button, select, textarea') && e.getClientRects().length > 0).length, panel);

// At a phone's width every panel is usable: every control it shows on a wide
// screen is still shown, the page scrolls only down, and every control and
// text of the header, the tabs and the panel lies within the screen.
async function fitsPhone(page, shoot, name) {
  const wide = {};
  for (const panel of panels) {
    await page.click(`#tabs button[data-panel="${panel}"]`);
    await page.waitForSelector(`#${panel}:not([hidden])`);
    wide[panel] = await controlsShown(page, panel);
  }
  await page.setViewportSize({ width: 390, height: 800 });
  for (const panel of panels) {
    await page.click(`#tabs button[data-panel="${panel}"]`);
    await page.waitForSelector(`#${panel}:not([hidden])`);
    const outside = await page.evaluate((id) => {
      const width = document.documentElement.clientWidth;
      const out = [];
      if (document.documentElement.scrollWidth > width) out.push(`the page is ${document.documentElement.scrollWidth} px wide`);
      const shown = (e) => e.getClientRects().length > 0 && getComputedStyle(e).visibility !== 'hidden';
      for (const e of document.querySelectorAll(`header *, #tabs *, #${id} *`)) {
        if (!shown(e) || !e.matches('input, button, select, textarea, progress, th, td, label, p, h2, h3, pre, li, .log')) continue;
        const r = e.getBoundingClientRect();
        if (r.left < -0.5 || r.right > width + 0.5) out.push(`${e.tagName.toLowerCase()} "${(e.textContent || e.placeholder || '').trim().slice(0, 30)}" spans ${Math.round(r.left)}..${Math.round(r.right)}`);
      }
      return out;
    }, panel);
    if (outside.length) fail(`${name} at 390 px, panel ${panel}: ${outside.join('; ')}`);
    const narrow = await controlsShown(page, panel);
    if (narrow !== wide[panel]) fail(`${name} at 390 px, panel ${panel}: ${narrow} of its ${wide[panel]} controls shown`);
    await shoot(`phone-${panel}`);
  }
}

async function until(what, check, ms = 20000) {
  const end = Date.now() + ms;
  for (;;) {
    if (await check()) return;
    if (Date.now() > end) fail('timed out waiting for ' + what);
    await sleep(100);
  }
}

try {
  const { match: hubMatch } = await start('qzhub', ['--home', join(scratch, 'hub'), '--port', '0', '--listen', '127.0.0.1'],
                                          /port=(\d+)/);
  const hub = `127.0.0.1:${hubMatch[1]}`;

  const content = Buffer.alloc(400000);
  for (let i = 0; i < content.length; ++i) content[i] = (i * 7919) >> 3;
  const sharer = await daemon('sharer');
  const fetcher = await daemon('fetcher');
  mkdirSync(join(sharer.home, 'shared'));
  writeFileSync(join(sharer.home, 'shared', 'kept.bin'), content);
  await sharer.call('PATCH', 'settings', { nickname: 'sharer' });
  await sharer.call('POST', 'shares', { path: join(sharer.home, 'shared') });
  await sharer.call('POST', 'shares/rebuild');
  await fetcher.call('PATCH', 'settings', { nickname: 'fetcher', downloadFolder: join(fetcher.home, 'dl') });
  await sharer.call('POST', 'hubs/connect', { address: hub });
  await until('the sharer on the hub and its share', async () => {
    const s = await sharer.call('GET', 'status');
    return s.hub.loggedIn && s.shares.files === 1;
  });

  const browser = await chromium.launch({ executablePath: browserPath, args: ['--no-sandbox'] });
  try {
    const page = await browser.newPage({ viewport: { width: 1100, height: 750 } });
    const errors = [];
    page.on('pageerror', (e) => errors.push(e.message));
    const shoot = async (panel) => {
      if (shots) await page.screenshot({ path: join(shots, `${panel}.png`) });
    };
    const tab = async (panel) => { await page.click(`#tabs button[data-panel="${panel}"]`); };

    // Log in.
    await page.goto(fetcher.url + '/');
    await page.waitForSelector('#login:not([hidden])');
    await shoot('login');
    await page.fill('#password', 'wrong');
    await page.click('#login button[type=submit]');
    await page.waitForFunction(() => document.getElementById('loginError').textContent.length > 0);
    await page.fill('#password', 'fetcher-password');
    await page.click('#login button[type=submit]');
    await page.waitForSelector('#app:not([hidden])');

    // Join the hub.
    await page.fill('#hubAddress', hub);
    await page.click('#connectForm button[type=submit]');
    await page.waitForFunction(() => document.getElementById('statusLine').textContent.includes('logged in'),
                               null, { timeout: 20000 });
    await shoot('hubs');

    // Chat both ways, the other side's line arriving live.
    await tab('chat');
    await page.fill('#chatText', 'hello from the page <b>not bold</b>');
    await page.click('#chatForm button[type=submit]');
    await page.waitForFunction(() => document.getElementById('chatLines').textContent.includes('hello from the page <b>not bold</b>'));
    await sharer.call('POST', 'chat', { text: 'hello back from the sharer' });
    await page.waitForFunction(() => document.getElementById('chatLines').textContent.includes('hello back from the sharer'));
    if (await page.locator('#chatLines b').count() > 0) fail('chat text was taken as markup');
    await shoot('chat');

    // Search and download.
    await tab('search');
    await until('the search button', async () => (await fetcher.call('GET', 'status')).search.ready);
    await page.fill('#searchQuery', 'kept');
    await page.click('#searchForm button[type=submit]');
    await page.waitForSelector('#results tbody tr', { timeout: 20000 });
    if (!(await page.textContent('#results tbody tr td')).includes('kept.bin')) fail('the result is not kept.bin');
    await shoot('search');
    await page.click('#results tbody tr button');

    await tab('transfers');
    await page.waitForFunction(() => [...document.querySelectorAll('#downloads tbody tr')]
      .some((tr) => tr.textContent.includes('kept.bin') && tr.textContent.includes('100%')), null, { timeout: 30000 })
      .catch(async (e) => {
        fail(`${e.message}\npage: ${await page.textContent('#downloads')}\napi: ${JSON.stringify(await fetcher.call('GET', 'downloads'))}`);
      });
    await shoot('transfers');
    const got = readFileSync(join(fetcher.home, 'dl', 'kept.bin'));
    if (!got.equals(content)) fail('the downloaded file differs');

    for (const panel of ['messages', 'shares', 'settings', 'news', 'alerts']) {
      await tab(panel === 'messages' ? 'pm' : panel);
      await sleep(300);
      await shoot(panel);
    }
    // The page on a phone's width, with a result, a download and chat lines.
    await fitsPhone(page, shoot, 'the page');

    if (errors.length) fail('page errors: ' + errors.join('; '));

    // A daemon whose settings choose German: its page comes in German (no
    // password here, so this machine needs no login).
    mkdirSync(join(scratch, 'german'));
    writeFileSync(join(scratch, 'german', 'config.qzc'), 'USERNAME:Dora\r\nLANGFILE:Deutsch_lang.dat\r\n');
    const german = await start('qzclientd', ['--home', join(scratch, 'german'), '--foreground', '--listen', '127.0.0.1:0'],
                               /web listening on (http:\/\/127\.0\.0\.1:\d+)\//)
      .then(({ match }) => match[1]);
    const dePage = await browser.newPage({ viewport: { width: 1100, height: 750 } });
    dePage.on('pageerror', (e) => errors.push(e.message));
    await dePage.goto(german + '/');
    await dePage.waitForSelector('#app:not([hidden])');
    await dePage.waitForFunction(() => document.querySelector('#tabs button[data-panel="transfers"]').textContent === 'Übertragungen');
    const shown = await dePage.evaluate(async () => {
      const words = (await (await fetch('/api/v1/words')).json()).words;
      const wrong = [];
      for (const e of document.querySelectorAll('[data-word]')) if (e.textContent !== words[e.dataset.word]) wrong.push(`${e.dataset.word}: ${e.textContent}`);
      for (const e of document.querySelectorAll('[data-word-placeholder]')) if (e.placeholder !== words[e.dataset.wordPlaceholder]) wrong.push(`${e.dataset.wordPlaceholder}: ${e.placeholder}`);
      return { wrong, tabs: [...document.querySelectorAll('#tabs button')].map((b) => b.textContent), banner: document.getElementById('banner').textContent };
    });
    if (shown.wrong.length) fail('not in the daemon\'s language: ' + shown.wrong.join('; '));
    for (const word of ['Nachrichten', 'Suche', 'Freigaben', 'Einstellungen', 'Meldungen'])
      if (!shown.tabs.includes(word)) fail(`no tab "${word}" in ${shown.tabs.join(', ')}`);
    if (!shown.banner.startsWith('Es ist kein Passwort gesetzt')) fail('the banner is not German: ' + shown.banner);
    await dePage.click('#tabs button[data-panel="search"]');
    if ((await dePage.getAttribute('#searchQuery', 'placeholder')) !== 'Suchen nach') fail('the search box is not German');
    // German words are longer: the phone's width still holds every panel.
    await fitsPhone(dePage, async (panel) => { if (shots) await dePage.screenshot({ path: join(shots, `de-${panel}.png`) }); }, 'the German page');
    await dePage.close();
    if (errors.length) fail('page errors: ' + errors.join('; '));

    // A daemon that goes away shows the lost-connection banner.
    const fetcherDaemon = children[2];
    fetcherDaemon.kill('SIGTERM');
    await page.waitForFunction(() => document.getElementById('banner').textContent.includes('lost'),
                               null, { timeout: 15000 });
    console.log('page test passed');
  } finally {
    await browser.close();
  }
} catch (e) {
  console.error('FAIL: ' + (e instanceof Failure ? e.message : e.stack || e));
  await finish(1);
}
await finish(0);
