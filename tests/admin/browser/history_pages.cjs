// The browser's history never holds an address that changes something: in the frames of
// the administration interface, a rule moved up and then the menu's reload (whose page
// goes back once its alert is closed), a rule moved down and then the log flush, a URL
// added to a rule and then a refused URL (whose page goes back as well), and a rule moved
// up, another page, the browser's Back and a reload of the page: each change is asked for
// once, the page gone back to is the page that shows its result, and the rule file shows
// each move once. The C++ test that starts this checks the rule file at the end.
//
//   node history_pages.cjs --base URL --user U --password P --out DIR --manager DIR
//                          --rules FILE --rule R
'use strict';
const { opt, check, watch, run, waitUntil, kLoadedMachineMs, catalogueText } = require('./kit.cjs');
const fs = require('fs');
const path = require('path');

// The rule names in the order of the rule file.
function ruleOrder() {
  return fs.readFileSync(opt.rules, 'latin1').split('\n').filter((l) => l.startsWith('rule ')).map((l) => l.slice(5));
}

// The pages of this walk that change something.
const kChange = /^\/cgi-bin\/(OrdenarReglas|AgregarURLYes|resetconf|flushlogs)$/;

async function main(browser) {
  const context = await browser.newContext({ httpCredentials: { username: opt.user, password: opt.password } });
  const page = await context.newPage();
  const { dialogs, errors, failures } = watch(page);
  // Every page address the frames asked for, in order.
  const asked = [];
  page.on('request', (r) => {
    const u = new URL(r.url());
    if (u.pathname.startsWith('/cgi-bin/')) asked.push(u.pathname + u.search);
  });
  // Each change asked for once since the step began at asked[since].
  function eachChangeOnce(where, since) {
    const seen = new Set();
    const again = asked.slice(since).filter((a) => kChange.test(a.split('?')[0]) && (seen.has(a) || !seen.add(a)));
    check(again.length === 0, where + ': no change was asked for twice' + (again.length ? ': ' + again.join(', ') : ''));
  }

  await page.goto(opt.base + '/cgi-bin/marco?LANG=eng');
  await page.waitForLoadState('load');
  const menu = page.frame({ name: 'menu' });
  const principal = page.frame({ name: 'principal' });
  await menu.waitForSelector('nav');
  await principal.waitForLoadState('load');

  // Runs action, which makes the page frame ask for a new page, and returns once it
  // has loaded (its scripts have run).
  async function navigates(action) {
    await Promise.all([principal.waitForNavigation({ waitUntil: 'load', timeout: kLoadedMachineMs }), action()]);
  }
  // Runs action, a menu link whose page shows an alert and goes back, and returns once
  // the page frame has loaded the page it went back to.
  async function alertsAndGoesBack(action, text, leaving) {
    const before = dialogs.length;
    await action();
    check(await waitUntil(page, () => dialogs.slice(before).includes(text)), 'alert: ' + text);
    check(await waitUntil(page, () => !leaving.test(principal.url())), 'then the page goes back: ' + principal.url());
    await principal.waitForLoadState('load');
  }
  // The browser's Back button: the previous entry of the tab's history, which the page
  // frame's navigations filled (page.goBack waits for the top page to navigate).
  const cdp = await context.newCDPSession(page);
  async function browserBack() {
    const history = await cdp.send('Page.getNavigationHistory');
    await cdp.send('Page.navigateToHistoryEntry', { entryId: history.entries[history.currentIndex - 1].id });
  }
  const order = ruleOrder();
  const at = order.indexOf(opt.rule);
  check(at >= 1, 'the rule ' + opt.rule + ' has a rule above it');
  const rulesAddress = /^\/cgi-bin\/reglas\?LANG=eng&NombreRegla=/;
  const shown = () => new URL(principal.url()).pathname + new URL(principal.url()).search;

  // 1. Move up, then the menu's reload.
  let step = asked.length;
  await navigates(() => principal.goto(opt.base + '/cgi-bin/reglas?LANG=eng'));
  await principal.selectOption('#reglas', opt.rule);
  await navigates(() => principal.click('#subir'));
  check(rulesAddress.test(shown()), 'the moved rule\'s page is kept as the rule list: ' + shown());
  check(ruleOrder().indexOf(opt.rule) === at - 1, 'the rule moved up one place');
  await alertsAndGoesBack(() => menu.click('a[href^="/cgi-bin/resetconf?"]'), catalogueText('eng', 'TR_COMUN9'), /resetconf/);
  check(rulesAddress.test(shown()), 'the reload went back to the rule list: ' + shown());
  check(ruleOrder().indexOf(opt.rule) === at - 1, 'after the reload the rule has moved once');
  eachChangeOnce('move up, then reload', step);

  // 2. Move down, then the menu's log flush.
  step = asked.length;
  await principal.waitForSelector('#reglas');
  await principal.selectOption('#reglas', opt.rule);
  await navigates(() => principal.click('#bajar'));
  check(ruleOrder().indexOf(opt.rule) === at, 'the rule moved down one place');
  await alertsAndGoesBack(() => menu.click('a[href^="/cgi-bin/flushlogs?"]'), catalogueText('eng', 'TR_COMUN9'), /flushlogs/);
  check(rulesAddress.test(shown()), 'the log flush went back to the rule list: ' + shown());
  check(ruleOrder().indexOf(opt.rule) === at, 'after the log flush the rule has moved once');
  eachChangeOnce('move down, then write logs', step);

  // 3. A URL added to the rule, then a URL that is refused.
  step = asked.length;
  const listAddress = /^\/cgi-bin\/EditarURLsYes\?LANG=eng&NombreRegla=/;
  await navigates(() => principal.goto(opt.base + '/cgi-bin/EditarURLsYes?LANG=eng&NombreRegla=' + encodeURIComponent(opt.rule)));
  await principal.fill('#nuevas', 'first.example');
  await navigates(() => principal.click('#agregar button[type="submit"]'));
  check(listAddress.test(shown()), 'the added URL\'s page is kept as the URL list: ' + shown());
  check(await principal.locator('#urls option[value="http://first.example"]').count() === 1, 'the URL is listed');
  await principal.fill('#nuevas', 'a{b}.example');
  await alertsAndGoesBack(() => principal.click('#agregar button[type="submit"]'), catalogueText('eng', 'URL_CON_LLAVES'),
    /AgregarURLYes/);
  check(listAddress.test(shown()), 'the refusal went back to the URL list: ' + shown());
  eachChangeOnce('a URL added, then a refused one', step);

  // 4. Move up, another page, Back, and a reload of the page gone back to.
  step = asked.length;
  await navigates(() => principal.goto(opt.base + '/cgi-bin/reglas?LANG=eng'));
  await principal.selectOption('#reglas', opt.rule);
  await navigates(() => principal.click('#subir'));
  check(ruleOrder().indexOf(opt.rule) === at - 1, 'the rule moved up again');
  await navigates(() => menu.click('a[href^="/cgi-bin/sysinfo?"]'));
  await navigates(() => browserBack());
  check(rulesAddress.test(shown()), 'Back shows the rule list: ' + shown());
  await principal.waitForSelector('#reglas');
  check(await principal.inputValue('#reglas') === opt.rule, 'with the moved rule chosen');
  await navigates(() => principal.evaluate(() => location.reload()));
  check(rulesAddress.test(shown()), 'a reload shows the rule list: ' + shown());
  check(ruleOrder().indexOf(opt.rule) === at - 1, 'after Back and a reload the rule has moved once');
  eachChangeOnce('move up, Back and reload', step);
  await page.screenshot({ path: path.join(opt.out, 'history-back.png') });

  check(failures.length === 0, 'every response was 200: ' + failures.join(', '));
  check(errors.length === 0, 'no script error: ' + errors.join(', '));
  await context.close();
}

run(main);
