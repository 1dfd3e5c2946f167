// The cluster pages of the menu in a real browser, written by the real nodegrid: the
// menu's switch, clicked on and then off without reloading the frames, always offers
// the change that is not yet made; the main cluster page, before any cluster exists,
// shows lists with room for their rows, and its delete buttons say what they delete
// (the server's in its title too), in every language; the history keeps the cluster
// page in place of a change (the switch, a new cluster), so that the menu's reload,
// whose page goes back, makes no change again. Screenshots go to --out.
//
//   node cluster_pages.cjs --base URL --user U --password P --out DIR --manager DIR
'use strict';
const { opt, check, watch, run, waitUntil, kLoadedMachineMs, catalogueText } = require('./kit.cjs');
const path = require('path');

const kLanguages = ['eng', 'esp', 'fra', 'deu', 'eus', 'ita', 'por'];

async function main(browser) {
  const context = await browser.newContext({ httpCredentials: { username: opt.user, password: opt.password } });
  const page = await context.newPage();
  const { dialogs, errors, failures } = watch(page);
  await page.goto(opt.base + '/cgi-bin/marco?LANG=eng');
  await page.waitForLoadState('load');
  const menu = page.frame({ name: 'menu' });
  const principal = page.frame({ name: 'principal' });
  await menu.waitForSelector('#conmutar');

  // What the switch offers: the activar value of its address and its text; null while
  // the menu is between two pages.
  async function offer() {
    try {
      return await menu.evaluate(() => {
        const a = document.getElementById('conmutar');
        return a ? new URL(a.href).searchParams.get('activar') + ' ' + a.textContent.trim() : null;
      });
    } catch (e) {
      return null;
    }
  }
  const switchOn = '1 ' + catalogueText('eng', 'TR_MENU_ACTIVAR_CLUSTER');
  const switchOff = '0 ' + catalogueText('eng', 'TR_MENU_DESACTIVAR_CLUSTER');
  check(await offer() === switchOn, 'the menu offers to switch cluster management on');
  // On, then off again, each by one click on the same menu.
  for (const [asked, heading, next] of [['1', 'Working with Clusters', switchOff],
    ['0', "'Working with clusters' disabled", switchOn]]) {
    await Promise.all([page.waitForRequest(new RegExp('/cgi-bin/nodegrid\\?option=13&activar=' + asked + '&')),
      principal.waitForNavigation({ waitUntil: 'load', timeout: kLoadedMachineMs }), menu.click('#conmutar')]);
    check(await principal.textContent('h1') === heading, 'the switch shows: ' + heading);
    // The history keeps the cluster page, not the switch that Back would click again.
    check(/\/cgi-bin\/nodegrid\?option=0&lang=eng$/.test(principal.url()), 'the switch is kept in the history as the cluster page: ' + principal.url());
    let now = null;
    await waitUntil(page, async () => (now = await offer()) === next);
    check(now === next, 'then the menu offers "' + next + '": ' + now);
  }

  // The main page before any cluster exists, in every language.
  for (const lang of kLanguages) {
    await principal.goto(opt.base + '/cgi-bin/nodegrid?option=0&LANG=' + lang);
    await principal.waitForSelector('#servers');
    if (lang === 'eng') await page.screenshot({ path: path.join(opt.out, 'clusters-empty.png') });
    for (const id of ['clusters', 'servers']) {
      const [width, height, font] = await principal.$eval('#' + id, (s) => [
        s.getBoundingClientRect().width, s.getBoundingClientRect().height,
        parseFloat(getComputedStyle(s).fontSize)]);
      check(width >= 12 * font && height >= 6 * font, 'the empty list ' + id +
        ' keeps room for its rows (' + lang + '): ' + width + ' x ' + height + ' px at ' + font + ' px');
    }
    for (const remove of ['removeCluster', 'removeServer']) {
      const button = principal.locator('button[onclick^="return ' + remove + '("]');
      const text = (await button.textContent()).trim();
      check(/\p{L}{3}/u.test(text), remove + ' is a button with a label (' + lang + '): ' + text);
    }
    const title = await principal.getAttribute('button[onclick^="return removeServer("]', 'title');
    check(title !== null && /\p{L}{3}/u.test(title) && !/\$/.test(title),
      'the delete-server button has a title (' + lang + '): ' + title);
  }

  // A cluster created from its form, then the menu's reload, whose page goes back: the
  // creation is asked for once, and the page gone back to shows the new cluster.
  const creations = [];
  page.on('request', (r) => { if (/\/cgi-bin\/nodegrid\?option=3&/.test(r.url())) creations.push(r.url()); });
  await principal.goto(opt.base + '/cgi-bin/nodegrid?option=0&lang=eng');
  await Promise.all([principal.waitForNavigation({ waitUntil: 'load', timeout: kLoadedMachineMs }),
    principal.click('button[onclick="return go(2, false, false);"]')]);
  await principal.fill('#name', 'c1');
  await Promise.all([principal.waitForNavigation({ waitUntil: 'load', timeout: kLoadedMachineMs }),
    principal.click('input[type="submit"]')]);
  check(/\/cgi-bin\/nodegrid\?option=1&lang=eng&cluster=c1$/.test(principal.url()),
    'the new cluster is kept in the history as its page: ' + principal.url());
  const before = dialogs.length;
  await menu.click('a[href^="/cgi-bin/resetconf?"]');
  check(await waitUntil(page, () => dialogs.length > before), 'the reload says it is done: ' + dialogs.slice(before).join(' | '));
  check(await waitUntil(page, () => !/resetconf/.test(principal.url())), 'then goes back: ' + principal.url());
  await principal.waitForLoadState('load');
  await principal.waitForSelector('#clusters');
  check(await principal.locator('#clusters option[value="c1"]').count() === 1, 'the page gone back to shows the cluster');
  check(creations.length === 1, 'the cluster was asked for once: ' + creations.join(', '));

  check(failures.length === 0, 'every response was 200: ' + failures.join(', '));
  check(errors.length === 0, 'no script error: ' + errors.join(', '));
  await context.close();
}

run(main);
