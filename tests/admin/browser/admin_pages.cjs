// Drives Debian's chromium (through playwright-core) over the administration web
// server's pages: the block page and the repeated-attempts page without credentials, the
// frameset with its two menu frames in both languages, and the contact page. Prints one
// line per check and exits non-zero on the first failure. Screenshots go to the --out
// folder.
//
//   node admin_pages.cjs --base http://127.0.0.1:PORT --user U --password P --out DIR --block-lang esp
'use strict';
const { opt, check, run, openContactPage } = require('./kit.cjs');
const net = require('net');
const path = require('path');

// Visible text of a frame holds no unreplaced marker.
async function noMarkers(frame, where) {
  const text = await frame.evaluate(() => document.body ? document.body.innerText : '');
  check(!/\$TR_|\$[A-Z_]+\$/.test(text), where + ' shows no unreplaced marker');
  check(!/\bTR_[A-Z0-9_]+\b/.test(text), where + ' shows no bare catalogue key');
  return text;
}

// One request sent byte for byte (the browser would percent-encode the query); the body
// of the answer.
function rawGet(base, target) {
  const u = new URL(base);
  return new Promise((resolve, reject) => {
    const socket = net.connect(Number(u.port), u.hostname, () => socket.write('GET ' + target + ' HTTP/1.0\r\n\r\n', 'latin1'));
    const chunks = [];
    socket.on('data', (c) => chunks.push(c));
    socket.on('end', () => {
      const text = Buffer.concat(chunks).toString('latin1');
      resolve(text.slice(text.indexOf('\r\n\r\n') + 4));
    });
    socket.on('error', reject);
    socket.setTimeout(30000, () => { socket.destroy(); reject(new Error('raw request timed out')); });
  });
}

async function main(browser) {
  // 1. The block page, without credentials, with an attacker's URL.
  {
    const context = await browser.newContext();
    const page = await context.newPage();
    const dialogs = [];
    page.on('dialog', (d) => { dialogs.push(d.message()); d.dismiss(); });
    const errors = [];
    page.on('pageerror', (e) => errors.push(String(e)));
    const attack = "http://x/'</script><img src=x onerror=window.pwn=1>";
    const response = await page.goto(opt.base + '/cgi-bin/stop?CAT=juegos&RULE=R1&DATETIME=2026-03-05+10:00' +
      '&FILE=-&CODE=abc123&LANG=eng&URL=' + attack);
    check(response.status() === 200, 'block page answers 200 without credentials');
    const shown = await page.textContent('#url');
    const sent = new URL(page.url()).search.split('&URL=')[1];
    check(shown === sent, 'block page shows the URL exactly as it was sent: ' + shown);
    check(shown.indexOf('onerror') >= 0 && shown.indexOf('http://x/') === 0, 'the URL keeps its attack text as text');
    check(await page.evaluate(() => window.pwn === undefined), 'the URL ran no script');
    check(await page.locator('img[src="x"]').count() === 0, 'the URL added no element');
    check(dialogs.length === 0 && errors.length === 0, 'no dialog and no script error');
    const lang = await page.evaluate(() => document.documentElement.lang);
    check(lang === opt['block-lang'], 'page in the configured block-page language ' + lang);
    const title = await page.textContent('h1');
    check(title.trim().length > 0 && !/TR_/.test(title), 'block page title translated: ' + title.trim());
    check(await page.textContent('#code') === 'abc123', 'block code shown');
    check(await page.locator('#fila-ip').isHidden(), 'address row hidden without -send_ip_user');
    await page.screenshot({ path: path.join(opt.out, 'block-page.png'), fullPage: true });

    // The same page for a query whose URL arrives unencoded, as a proxy may send it.
    const literal = "http://x/'</script><img/src=x/onerror=window.pwn=1>&b=\\1";
    const html = await rawGet(opt.base, '/cgi-bin/stop?CODE=c&LANG=eng&URL=' + literal);
    await page.goto(opt.base + '/plantillas/estilos.css');
    await page.setContent(html);
    check(await page.textContent('#url') === literal, 'a raw URL is shown literally: ' + literal);
    check(await page.evaluate(() => window.pwn === undefined), 'the raw URL ran no script');
    check(await page.locator('img[src="x"]').count() === 0, 'the raw URL added no element');
    check(errors.length === 0, 'no script error on the raw page: ' + errors.join(', '));
    await page.screenshot({ path: path.join(opt.out, 'block-page-raw.png'), fullPage: true });

    // The repeated-attempts page names its language as the block page does.
    const repeated = await page.goto(opt.base + '/cgi-bin/stop2?LANG=eng');
    check(repeated.status() === 200, 'repeated-attempts page answers 200 without credentials');
    check(await page.evaluate(() => document.documentElement.lang) === opt['block-lang'],
      'repeated-attempts page in the configured block-page language, named by its lang attribute');
    check(!/TR_|\$/.test(await page.textContent('h1')), 'repeated-attempts page title translated');
    await context.close();
  }
  // 2. The frameset with credentials, then the other language.
  {
    const context = await browser.newContext({ httpCredentials: { username: opt.user, password: opt.password } });
    const page = await context.newPage();
    const failures = [];
    page.on('response', (r) => { if (r.status() !== 200) failures.push(r.status() + ' ' + r.url()); });
    const consoleErrors = [];
    page.on('console', (m) => { if (m.type() === 'error') consoleErrors.push(m.text()); });
    const response = await page.goto(opt.base + '/');
    check(response.status() === 200, '"/" answers 200 with credentials');
    await page.waitForLoadState('load');
    const menu = page.frame({ name: 'menu' });
    const menusup = page.frame({ name: 'menusup' });
    const principal = page.frame({ name: 'principal' });
    check(menu && menusup && principal, 'the frameset holds menu, menusup and principal');
    await menu.waitForSelector('nav');
    const menuText = await noMarkers(menu, 'menu (eng)');
    check(/Access rules/.test(menuText), 'menu in English');
    const clusterImage = await menu.getAttribute('.cluster img', 'src');
    check(clusterImage === '/clusters3.gif', 'cluster image for flag 0: ' + clusterImage);
    const toggle = await menu.getAttribute('#conmutar', 'href');
    check(/option=13&activar=1&LANG=eng$/.test(toggle), 'cluster switch asks to switch on: ' + toggle);
    await noMarkers(menusup, 'menusup (eng)');
    await noMarkers(principal, 'welcome page (eng)');
    const images = await menu.evaluate(() => Array.from(document.images).map((i) => i.complete && i.naturalWidth > 0));
    check(images.length > 0 && images.every((x) => x), 'menu images load');
    await page.screenshot({ path: path.join(opt.out, 'frames-eng.png') });

    await menusup.click('a[hreflang="es"]');
    await page.waitForURL(/marco\?LANG=esp/);
    await page.waitForLoadState('load');
    const menuEsp = page.frame({ name: 'menu' });
    await menuEsp.waitForSelector('nav');
    const espText = await noMarkers(menuEsp, 'menu (esp)');
    check(/Reglas de acceso/.test(espText) && /Clasificaci\u00f3n de URLs/.test(espText), 'menu in Spanish, accents intact');
    await noMarkers(page.frame({ name: 'menusup' }), 'menusup (esp)');
    await page.screenshot({ path: path.join(opt.out, 'frames-esp.png') });

    const contact = await openContactPage(page, 'esp');
    await noMarkers(contact, 'contact page (esp)');
    check(failures.length === 0, 'every response was 200: ' + failures.join(', '));
    check(consoleErrors.length === 0, 'no console error: ' + consoleErrors.join(', '));
    await context.close();
  }
  // 3. The contact page without credentials; any other page asks for them.
  {
    const context = await browser.newContext();
    const page = await context.newPage();
    const r = await page.goto(opt.base + '/cgi-bin/contactenos?LANG=eng');
    check(r.status() === 200, 'contact page without credentials');
    await noMarkers(page.mainFrame(), 'contact page (eng)');
    const denied = await context.request.get(opt.base + '/cgi-bin/Menu?LANG=eng');
    check(denied.status() === 401, 'menu without credentials gets 401');
    check(/basic realm="KELVANE server manager"/i.test(denied.headers()['www-authenticate'] || ''),
      'the 401 names the realm');
    await context.close();
  }
}

run(main);
