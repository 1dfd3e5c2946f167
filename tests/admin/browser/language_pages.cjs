// The administration interface in every language the installation has a catalogue for
// (manager/<lang>/Mensajes.txt, in the order esp, eng, fra, deu, eus, ita, por): "/"
// (which opens in the installation's language, --home) -> the language bar -> the
// frames -> every menu link, the contact page and the block page. A page fails on an
// HTTP status other than 200, a console or script error, a visible unreplaced $...$
// marker, or a visible text (or alert) that is a bare catalogue key of that language;
// the reload and the flush of the logs say in that language that the operation was
// carried out. One browser, one context per language. Screenshots of the menu, the
// configuration page and the block page in the first and the last installed language go to
// --out. With --lang, only that language is visited (it must be installed).
//
//   node language_pages.cjs --base URL --user U --password P --out DIR --manager DIR --home L
//                           [--lang L]
'use strict';
const { opt, check, run, openContactPage, waitUntil, kLoadedMachineMs } = require('./kit.cjs');
const fs = require('fs');
const path = require('path');

// Every language the interface knows: code, HTML language tag, its own name.
const kLanguages = [
  ['esp', 'es', 'Espa\u00f1ol'], ['eng', 'en', 'English'], ['fra', 'fr', 'Fran\u00e7ais'],
  ['deu', 'de', 'Deutsch'], ['eus', 'eu', 'Euskara'], ['ita', 'it', 'Italiano'],
  ['por', 'pt', 'Portugu\u00eas']];

// What the reload and the flush of the logs say once done, in each language.
const kDone = {
  esp: 'La operaci\u00f3n se ha realizado.', eng: 'The operation has been carried out.',
  fra: 'L\u00b4op\u00e9ration a \u00e9t\u00e9 effectu\u00e9e.', deu: 'Der Vorgang wurde ausgef\u00fchrt.',
  eus: 'Eragiketa egin da.', ita: 'L\u00b4operazione \u00e8 stata eseguita.',
  por: 'A opera\u00e7\u00e3o foi efetuada.'};

// The keys of a language's catalogue as the daemon reads it (ISO-8859-1).
function catalogueKeys(lang) {
  const text = fs.readFileSync(path.join(opt.manager, lang, 'Mensajes.txt')).toString('latin1');
  const keys = new Set();
  for (const line of text.split('\n')) {
    if (!line || line[0] === '#') continue;
    const m = /^(\S+)/.exec(line);
    if (m) keys.add(m[1]);
  }
  return keys;
}

// What in text would show the administrator a marker or a key instead of a text.
function faults(text, keys) {
  const found = [];
  for (const m of text.matchAll(/\$[A-Za-z_][A-Za-z0-9_]*\$/g)) found.push('marker ' + m[0]);
  for (const m of text.matchAll(/\b[A-Z][A-Z0-9]*(?:_[A-Z0-9]+)+\b/g))
    if (keys.has(m[0]) || m[0].startsWith('TR_')) found.push('key ' + m[0]);
  return found;
}

async function main(browser) {
  const installed = kLanguages.filter(([code]) => fs.existsSync(path.join(opt.manager, code, 'Mensajes.txt')));
  check(installed.some(([c]) => c === 'esp') && installed.some(([c]) => c === 'eng'),
    'languages installed: ' + installed.map(([c]) => c).join(' '));
  // Screenshots in the first and the last installed language.
  const shots = new Set([installed[0][0], installed[installed.length - 1][0]]);
  const visited = opt.lang ? installed.filter(([c]) => c === opt.lang) : installed;
  check(visited.length > 0, 'the language asked for is installed: ' + (opt.lang || 'any'));
  for (const [lang, tag, ownName] of visited) {
    const keys = catalogueKeys(lang);
    const context = await browser.newContext({ httpCredentials: { username: opt.user, password: opt.password } });
    const failures = [];
    context.on('response', (r) => { if (r.status() !== 200) failures.push(r.status() + ' ' + r.url()); });
    const page = await context.newPage();
    const consoleErrors = [];
    page.on('console', (m) => { if (m.type() === 'error') consoleErrors.push(m.text()); });
    page.on('pageerror', (e) => consoleErrors.push(String(e)));
    const dialogs = [];
    page.on('dialog', (d) => { dialogs.push(d.message()); d.accept(); });

    // Visible text and title of a frame, and the alerts since `since`, show no marker and no key.
    async function clean(frame, where, since) {
      let seen = null;
      // A page may move on by itself (an alert, then history.back()): read it again once settled.
      for (let i = 0; i < 20 && !seen; i++) {
        try {
          await frame.waitForLoadState('load');
          seen = await frame.evaluate(() => [document.title, document.body ? document.body.innerText : '']);
        } catch (e) {
          if (!/context was destroyed|navigat/i.test(String(e)) || i === 19) throw e;
        }
      }
      const bad = faults(seen.join('\n') + '\n' + dialogs.slice(since).join('\n'), keys);
      check(bad.length === 0, where + ' (' + lang + ') shows no marker and no bare key' +
        (bad.length ? ': ' + bad.join(', ') : ''));
      return seen[1];
    }

    // "/" opens in the default language; the language bar takes the administrator to lang.
    const root = await page.goto(opt.base + '/');
    check(root.status() === 200, '"/" answers 200 (' + lang + ')');
    await page.waitForLoadState('load');
    const opening = page.frame({ name: 'menu' });
    await opening.waitForSelector('nav');
    check(await opening.evaluate(() => document.documentElement.lang) === opt.home,
      '"/" opens the menu in the language of the installation, ' + opt.home);
    const bar = page.frame({ name: 'menusup' });
    await bar.waitForSelector('nav.idiomas');
    const offered = await bar.$$eval('a[hreflang]', (as) => as.map((a) => [a.getAttribute('href'), a.getAttribute('hreflang'), a.textContent]));
    check(JSON.stringify(offered) === JSON.stringify(kLanguages.map(([c, t, n]) => ['/cgi-bin/marco?LANG=' + c, t, n])),
      'the language bar offers the seven languages in their own names');
    await Promise.all([page.waitForURL(new RegExp('marco\\?LANG=' + lang + '$')),
      bar.click('a[hreflang="' + tag + '"]')]);
    await page.waitForLoadState('load');
    const menu = page.frame({ name: 'menu' });
    const principal = page.frame({ name: 'principal' });
    await menu.waitForSelector('nav');
    check(await menu.evaluate(() => document.documentElement.lang) === lang, 'menu in ' + ownName);
    await clean(menu, 'menu', 0);
    await clean(page.frame({ name: 'menusup' }), 'language bar', 0);
    await principal.waitForLoadState('load');
    await clean(principal, 'welcome page', 0);
    if (shots.has(lang)) await page.screenshot({ path: path.join(opt.out, 'menu-' + lang + '.png') });

    // Every menu link, as the administrator clicks it. The cluster switch changes the
    // installation's state, so it is checked by its address only.
    const links = await menu.$$eval('a[href]', (as) => as.map((a) => [a.href, a.id, a.textContent.trim()]));
    check(links.length >= 20, links.length + ' menu links (' + lang + ')');
    for (let i = 0; i < links.length; i++) {
      const [href, id, label] = links[i];
      if (id === 'conmutar') {
        check(/nodegrid\?option=13&activar=[01]&LANG=/.test(href) && href.endsWith('LANG=' + lang), 'cluster switch keeps ' + lang);
        continue;
      }
      check(href.indexOf('LANG=' + lang) > 0, label + ' keeps the language');
      const since = dialogs.length;
      const [answer] = await Promise.all([
        page.waitForResponse((r) => r.url() === href && r.request().frame() === principal, { timeout: 30000 }),
        // A page that alerts and goes back may leave before its navigation settles; the
        // answer above is what counts.
        principal.waitForURL(href, { timeout: 30000 }).catch(() => null),
        menu.locator('a[href]').nth(i).click()]);
      check(answer.status() === 200, label + ' answers 200');
      const where = label + ' ' + new URL(href).pathname;
      await clean(principal, where, since);
      if (/\/cgi-bin\/(resetconf|flushlogs)\?/.test(href)) {
        // (An alert of the page before may still arrive meanwhile.)
        const done = () => dialogs.slice(since).includes(kDone[lang]);
        check(await waitUntil(page, done), where + ' says the operation was carried out (' + lang + '): ' +
          dialogs.slice(since).join(' | '));
        // Once its alert is accepted the page goes back: the next click waits for that
        // navigation, which would otherwise cut the next page's short.
        await principal.waitForURL((u) => u.href !== href, { timeout: kLoadedMachineMs });
        await principal.waitForLoadState('load');
      }
      if (shots.has(lang) && /\/cgi-bin\/config\?/.test(href))
        await page.screenshot({ path: path.join(opt.out, 'config-' + lang + '.png') });
    }

    // The contact page from the language bar.
    await openContactPage(page, lang);
    await clean(principal, 'contact page', dialogs.length);

    // The block page in this language: chosen on the configuration page, then shown
    // without credentials.
    await principal.goto(opt.base + '/cgi-bin/config?LANG=' + lang);
    await principal.selectOption('#BloqueoLang', lang);
    const saved = dialogs.length;
    await principal.click('#config button[type="submit"]');
    await waitUntil(page, () => dialogs.length > saved);
    check(dialogs.length > saved, 'the configuration is saved with the block page in ' + ownName + ': ' + dialogs.slice(saved).join(' '));
    await clean(principal, 'configuration saved', saved);
    const anonymous = await browser.newContext();
    const block = await anonymous.newPage();
    block.on('console', (m) => { if (m.type() === 'error') consoleErrors.push(m.text()); });
    block.on('pageerror', (e) => consoleErrors.push(String(e)));
    const stop = await block.goto(opt.base + '/cgi-bin/stop?CAT=juegos&RULE=R1&DATETIME=2026-03-05+10:00' +
      '&FILE=-&CODE=abc123&LANG=eng&URL=http://games.example/');
    check(stop.status() === 200, 'block page answers 200 (' + lang + ')');
    check(await block.evaluate(() => document.documentElement.lang) === lang, 'block page in ' + ownName);
    await clean(block.mainFrame(), 'block page', dialogs.length);
    if (shots.has(lang)) await block.screenshot({ path: path.join(opt.out, 'block-' + lang + '.png'), fullPage: true });
    await anonymous.close();

    check(failures.length === 0, 'every response was 200 (' + lang + ')' + (failures.length ? ': ' + failures.join(', ') : ''));
    check(consoleErrors.length === 0, 'no console or script error (' + lang + ')' +
      (consoleErrors.length ? ': ' + consoleErrors.join(', ') : ''));
    await context.close();
  }
  if (!opt.lang)
    for (const [code] of kLanguages)
      if (!installed.some(([c]) => c === code)) console.log('not installed, not visited: ' + code);
}

run(main);
