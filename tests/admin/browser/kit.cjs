// What every browser script here shares: the command line (--name value pairs), the
// check that prints one line or ends the script, Debian's chromium started headless
// through playwright-core, and the watch over one page for what an administrator would
// see go wrong.
'use strict';
const { chromium } = require('playwright-core');
const fs = require('fs');
const path = require('path');

function args() {
  const out = {};
  const a = process.argv.slice(2);
  for (let i = 0; i + 1 < a.length; i += 2) out[a[i].replace(/^--/, '')] = a[i + 1];
  return out;
}

// The bound of every wait for a state here: long enough for a loaded 2-core machine
// running many tests at once; a wait ends as soon as its state holds.
const kLoadedMachineMs = 60000;

const opt = args();
const flags = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync'];

function check(ok, what) {
  if (!ok) throw new Error('FAILED: ' + what);
  console.log('ok: ' + what);
}

// Dialogs (accepted), script and console errors, and every response other than 200 that
// allowed (when given) does not excuse, as lists that grow while the page runs.
function watch(page, allowed) {
  const seen = { dialogs: [], errors: [], failures: [] };
  page.on('dialog', (d) => { seen.dialogs.push(d.message()); d.accept(); });
  page.on('pageerror', (e) => seen.errors.push(String(e)));
  page.on('console', (m) => { if (m.type() === 'error') seen.errors.push(m.text()); });
  page.on('response', (r) => {
    if (r.status() !== 200 && !(allowed && allowed(r))) seen.failures.push(r.status() + ' ' + r.url());
  });
  return seen;
}

// Makes the --out folder, starts the browser, runs main(browser) and closes the browser;
// the process ends with 0, or with 1 and the failure on stderr.
function run(main) {
  (async () => {
    fs.mkdirSync(opt.out, { recursive: true });
    const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: flags });
    try {
      await main(browser);
    } finally {
      await browser.close();
    }
  })().then(() => process.exit(0), (e) => { console.error(e.message || e); process.exit(1); });
}

// Clicks the language bar's contact link and returns the principal frame once it holds
// the contact page: the page before it has a heading too, so waiting for one alone could
// read the old page, and a navigation started next would be cut short by this one.
async function openContactPage(page, lang) {
  const principal = page.frame({ name: 'principal' });
  await Promise.all([principal.waitForURL(new RegExp('/cgi-bin/contactenos\\?LANG=' + lang)),
    page.frame({ name: 'menusup' }).click('.contacto a')]);
  await principal.waitForLoadState('load');
  await principal.waitForSelector('h1');
  return principal;
}

// Runs action, a click that leaves the page, and returns once the next page has loaded:
// its scripts have run, so its forms are wired and its fields are its own. Waiting for a
// selector alone can find it on the page being left, or on the next page before the
// script at its end has run (a form then submits without its handler).
async function loadAfter(page, action) {
  await Promise.all([page.waitForEvent('load', { timeout: kLoadedMachineMs }), action()]);
}

// Polls condition (it may be async) every 50 ms until it holds or ms pass; its last
// answer. For states that no event announces, such as an alert that a page's script
// shows after it has loaded.
async function waitUntil(page, condition, ms = kLoadedMachineMs) {
  const deadline = Date.now() + ms;
  for (;;) {
    const answer = await condition();
    if (answer || Date.now() >= deadline) return answer;
    await page.waitForTimeout(50);
  }
}

// A text of the installation's catalogue of lang (ISO-8859-1), as the daemon reads it
// (--manager names the catalogues' folder); the key itself when it has none.
function catalogueText(lang, key) {
  const text = fs.readFileSync(path.join(opt.manager, lang, 'Mensajes.txt')).toString('latin1');
  for (const line of text.split('\n')) {
    const m = /^(\S+)[ \t]+(.*?)\r?$/.exec(line);
    if (m && m[1] === key) return m[2];
  }
  return key;
}

module.exports = { opt, check, watch, run, openContactPage, loadAfter, waitUntil, catalogueText, kLoadedMachineMs };
