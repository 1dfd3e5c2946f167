// Drives Debian's chromium (through playwright-core) through the workflows of the pages
// of administrators, update settings, user categories, blocking, Skype and system
// information, as an administrator would: the forms, their page script and the alerts.
// Prints one line per check and exits non-zero on the first failure; the C++ test that
// starts it checks the files the workflows leave. Screenshots go to the --out folder.
//
//   node maintenance_pages.cjs --base http://127.0.0.1:PORT --user U --password P --out DIR
'use strict';
const { opt, check, watch, run, loadAfter, waitUntil, kLoadedMachineMs } = require('./kit.cjs');
const path = require('path');

async function noMarkers(page, where) {
  const text = await page.evaluate(() => document.body ? document.body.innerText : '');
  check(!/\$[A-Za-z_0-9]+\$/.test(text), where + ' shows no unreplaced marker');
  check(!/\bTR_[A-Z0-9_]+\b/.test(text), where + ' shows no bare catalogue key');
  return text;
}

async function main(browser) {
  const context = await browser.newContext({ httpCredentials: { username: opt.user, password: opt.password } });
  const page = await context.newPage();
  const { dialogs, errors, failures } = watch(page);
  // Runs action and waits until a dialog with text arrives (bounded).
  async function dialogAfter(action, text) {
    const before = dialogs.length;
    await action();
    const shown = () => dialogs.slice(before).some((d) => d.indexOf(text) >= 0);
    check(await waitUntil(page, shown), 'alert: ' + text);
  }
  // The status of a page asked for with an account (Basic credentials sent at once).
  async function status(user, password, url) {
    const other = await browser.newContext();
    const token = Buffer.from(user + ':' + password, 'latin1').toString('base64');
    const r = await other.request.get(opt.base + url, { headers: { Authorization: 'Basic ' + token } });
    await other.close();
    return r.status();
  }
  const go = (p) => page.goto(opt.base + '/cgi-bin/' + p);

  // 1. Administrators: a new URL operator whose password holds a blank and '&'.
  await go('EditProfile?LANG=eng');
  await noMarkers(page, 'account list');
  check(/\[\*\]admin/.test(await page.textContent('section[data-perfil="Administrator"] select')),
    'the active administrator is listed with [*]');
  await loadAfter(page, () => page.click('section[data-perfil="Urls_Operator"] button[data-accion="New"]'));
  await page.waitForSelector('#newuser');
  await noMarkers(page, 'new account form');
  await page.fill('#newuser', 'op');
  await page.fill('#passwd', 'p w&x:%');
  await page.fill('#passwd2', 'p w&x:%');
  await page.check('#enabled');
  await dialogAfter(() => loadAfter(page, () => page.click('button[type="submit"]')), 'The account has been saved.');
  const opStatus = await status('op', 'p w&x:%', '/cgi-bin/Menu?LANG=eng');
  check(opStatus === 200, 'the new account logs in as typed: ' + opStatus);
  // Edit with empty password fields: the password stays.
  await page.selectOption('section[data-perfil="Urls_Operator"] select', 'op');
  await loadAfter(page, () => page.click('section[data-perfil="Urls_Operator"] button[data-accion="Edit"]'));
  await page.waitForSelector('#newuser');
  check(await page.inputValue('#passwd') === '', 'the form holds no password');
  check(await page.isVisible('#nota-clave'), 'the form says an empty password keeps it');
  await dialogAfter(() => loadAfter(page, () => page.click('button[type="submit"]')), 'The account has been saved.');
  check(await status('op', 'p w&x:%', '/cgi-bin/Menu?LANG=eng') === 200, 'an empty password kept the old one');
  // A sensitive-information operator, changed with a password its page decodes twice.
  await loadAfter(page, () => page.click('section[data-perfil="Information_operator"] button[data-accion="New"]'));
  await page.waitForSelector('#newuser');
  await page.fill('#newuser', 'io');
  await page.fill('#passwd', 'a&b');
  await page.fill('#passwd2', 'a&b');
  await page.check('#enabled');
  await dialogAfter(() => loadAfter(page, () => page.click('button[type="submit"]')), 'The account has been saved.');
  await page.selectOption('section[data-perfil="Information_operator"] select', 'io');
  await loadAfter(page, () => page.click('section[data-perfil="Information_operator"] button[data-accion="Edit"]'));
  await page.waitForSelector('#newuser');
  await page.fill('#passwd', 'c&d%25 e');
  await page.fill('#passwd2', 'c&d%25 e');
  await dialogAfter(() => loadAfter(page, () => page.click('button[type="submit"]')), 'The account has been saved.');
  // The profile may open no page: 403 once the password is right, 401 otherwise.
  check(await status('io', 'c&d%25 e', '/cgi-bin/Menu?LANG=eng') === 403, 'the changed sensitive password logs in as typed');
  check(await status('io', 'a&b', '/cgi-bin/Menu?LANG=eng') === 401, 'the old sensitive password no longer does');
  // The last active administrator stays.
  await page.selectOption('section[data-perfil="Administrator"] select', 'admin');
  await dialogAfter(() => loadAfter(page, () => page.click('section[data-perfil="Administrator"] button[data-accion="Delete"]')),
    'The operation could not be done.');
  check(await status(opt.user, opt.password, '/cgi-bin/Menu?LANG=eng') === 200, 'the administrator still logs in');
  await page.screenshot({ path: path.join(opt.out, 'accounts.png'), fullPage: true });

  // 2. Update schedule: weekly on Friday, through a proxy with a password.
  await go('Actualizaciones?LANG=eng');
  await noMarkers(page, 'update settings');
  await page.check('#semanal');
  await page.selectOption('#DiaSemana', 'fri');
  await page.selectOption('#HoraInicio', '2');
  await page.selectOption('#HoraFin', '6');
  await page.check('#usaproxy');
  // A form sends '/' and '<' escaped: the proxy server is kept as typed.
  await page.fill('#Proxy', 'proxy.example/<p>');
  await page.fill('#Puerto', '3128');
  await dialogAfter(() => loadAfter(page, () => page.click('#actualizaciones button[type="submit"]')), 'The update settings have been saved.');
  await page.waitForSelector('#Proxy');
  check(await page.inputValue('#Proxy') === 'proxy.example/<p>', 'the proxy server is kept as typed');
  await page.check('#usaproxy');
  await page.fill('#Proxy', '127.0.0.1');
  await page.fill('#Puerto', '3128');
  await page.check('#HayProxyAuth');
  await page.fill('#ProxyUser', 'proxy user');
  await page.fill('#ProxyPass', 'x y&z');
  await dialogAfter(() => loadAfter(page, () => page.click('#actualizaciones button[type="submit"]')), 'The update settings have been saved.');
  await page.waitForSelector('#DiaSemana');
  check(await page.inputValue('#DiaSemana') === 'fri', 'the week day is restored');
  check(await page.isChecked('#semanal'), 'weekly is restored');
  check(await page.inputValue('#HoraFin') === '6', 'the end hour is restored');
  check(await page.isChecked('#usaproxy') && await page.isChecked('#HayProxyAuth'), 'the proxy switches are restored');
  check(await page.inputValue('#ProxyUser') === 'proxy user', 'the proxy user is restored');
  check(await page.inputValue('#ProxyPass') === '', 'the proxy password is not shown');
  // Saved again without touching the password: the C++ test finds it kept.
  await dialogAfter(() => loadAfter(page, () => page.click('#actualizaciones button[type="submit"]')), 'The update settings have been saved.');
  await page.screenshot({ path: path.join(opt.out, 'updates.png'), fullPage: true });

  // 3. A user category added and deleted.
  await go('EditUserCat?LANG=eng');
  await noMarkers(page, 'user categories');
  await page.fill('#cat', 'mine');
  await page.check('#tipo-W');
  await page.check('#tipo-B');
  await dialogAfter(() => loadAfter(page, () => page.click('#nueva button[type="submit"]')), 'The category has been added.');
  await page.waitForSelector('#lista');
  check(await page.locator('#lista option[value="mine [WB]"]').count() === 1, 'the list shows mine [WB]');
  await page.selectOption('#lista', 'mine [WB]');
  await dialogAfter(() => loadAfter(page, () => page.click('#borrar')), 'The category has been deleted.');
  await page.waitForSelector('#lista');
  check(await page.locator('#lista option').count() === 0, 'the category is gone');

  // 4. Repeated-attempt blocking: mail address kept as typed.
  await go('block_page?LANG=eng');
  await page.screenshot({ path: path.join(opt.out, 'blockings.png'), fullPage: true });
  await noMarkers(page, 'blocking settings');
  await page.selectOption('#blocking_type', '2');
  await page.fill('#max_blockings', '3');
  await page.fill('#control_time', '60');
  await page.fill('#blocking_time', '300');
  await page.check('#stop_requests');
  await page.fill('#stop_url', 'http://block.example/stop page');
  await page.check('#send_mail');
  await page.fill('#mail_server', 'smtp relay+1.example');
  await page.fill('#mail_address', 'it+alerts&r%d@ex\u00e4mple.org');
  // Saved three times: each save shows and sends back the text as typed.
  for (const save of [1, 2, 3]) {
    await loadAfter(page, () => page.click('#bloqueos button[type="submit"]'));
    check(/\/cgi-bin\/block_page\?LANG=eng$/.test(page.url()), 'save ' + save + ' is kept in the history as the settings page: ' + page.url());
    check(await page.inputValue('#blocking_type') === '2', 'blocking by address is restored');
    check(await page.isChecked('#send_mail'), 'the mail switch is restored');
    check(await page.inputValue('#stop_url') === 'http://block.example/stop page', 'the stop URL is restored');
    check(await page.inputValue('#mail_server') === 'smtp relay+1.example', 'the mail server is shown as typed after save ' + save);
    check(await page.inputValue('#mail_address') === 'it+alerts&r%d@ex\u00e4mple.org', 'the mail address is shown as typed after save ' + save);
  }
  await loadAfter(page, () => page.click('a[href^="/cgi-bin/unblock_page"]'));
  await page.waitForSelector('#bloqueados');
  await noMarkers(page, 'blocked users');
  await loadAfter(page, () => page.click('#todos'));
  check(await page.locator('#bloqueados option').count() === 0, 'nobody is blocked');

  // 5. Skype detection: a short time-to-live is raised; a verdict set by hand.
  await go('AdvancedConf?LANG=eng');
  await noMarkers(page, 'advanced settings');
  await loadAfter(page, () => page.click('button[data-pagina="SkypeConf"]'));
  await page.waitForSelector('#SkypeTTL');
  await noMarkers(page, 'Skype settings');
  await page.fill('#SkypeTTL', '10');
  await page.selectOption('#SkypeOn', '1');
  await loadAfter(page, () => page.click('#skype button[type="submit"]'));
  check(await page.inputValue('#SkypeTTL') === '3600', 'a time-to-live of 10 becomes the minimum');
  check(await page.inputValue('#SkypeOn') === '1', 'detection switched on');
  await loadAfter(page, () => page.click('a[href^="/cgi-bin/ViewSkypeCache"]'));
  await page.waitForSelector('#direccion');
  await noMarkers(page, 'Skype results');
  await page.fill('#direccion', '192.0.2.1:443');
  await page.selectOption('#veredicto', '1');
  await loadAfter(page, () => page.click('#entrada button[type="submit"]'));
  check(await page.locator('#positivos option[value="192.0.2.1:443"]').count() === 1, 'the verdict is listed as Skype');
  await page.selectOption('#positivos', '192.0.2.1:443');
  await loadAfter(page, () => page.click('button[data-lista="positivos"]'));
  await page.waitForSelector('#negativos');
  check(await page.locator('#negativos option[value="192.0.2.1:443"]').count() === 1, 'the verdict moved to not Skype');
  await loadAfter(page, () => page.click('a[href^="/cgi-bin/SaveSkypeCache"]'));
  await page.waitForSelector('#negativos');
  await page.screenshot({ path: path.join(opt.out, 'skype-cache.png'), fullPage: true });

  // 6. System information, its text form, the reload and the reporting product.
  await go('sysinfo?LANG=eng');
  await noMarkers(page, 'system information');
  check(await page.textContent('#version') === '5.27.15L', 'the version is shown');
  check(/^[0-9a-f-]{36}$/.test(await page.textContent('#equipo')), 'the installation identifier is shown');
  check(/= [0-9]+\.[0-9]{2}%$/.test(await page.textContent('#bytes')), 'the download percentage is well formed');
  check(await page.evaluate(() => document.documentElement.lang) === 'eng', 'the page takes its language from the address');
  await page.screenshot({ path: path.join(opt.out, 'sysinfo.png'), fullPage: true });
  await go('sysinfotxt?LANG=eng');
  check(/Version: 5\.27\.15L\n/.test(await page.evaluate(() => document.body.textContent)), 'the text form shows the version');
  await go('EditProfile?LANG=esp');
  await dialogAfter(() => go('resetconf?LANG=esp'), 'La operaci\u00f3n se ha realizado.');
  // The reload's page goes back once its alert is closed: the next address is asked for
  // only once that navigation has ended, or it would cut the next one short.
  await page.waitForURL(/\/cgi-bin\/EditProfile\?LANG=esp$/, { timeout: kLoadedMachineMs });
  await dialogAfter(() => go('LaunchReporter?LANG=eng'), 'The reporting program does not answer');
  await noMarkers(page, 'reports page');
  check(await page.isVisible('#sin-respuesta'), 'the reports page says the product does not answer');

  check(failures.length === 0, 'every response was 200: ' + failures.join(', '));
  check(errors.length === 0, 'no script error: ' + errors.join(', '));
  await context.close();
}

run(main);
