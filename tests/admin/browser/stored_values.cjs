// Opens settings pages in Debian's chromium (through playwright-core) on an installation
// whose files hold values other than the pages' usual ones, checks that each form shows
// what is stored, and saves each form unchanged. The C++ test that starts this stored
// the values and checks afterwards that no file changed by a byte.
//
//   node stored_values.cjs --base URL --user U --password P --out DIR --manager DIR
'use strict';
const { opt, check, watch, run, loadAfter, waitUntil, catalogueText } = require('./kit.cjs');
const path = require('path');

// Each page: its form, the values its fields must show (those the C++ test stored), the
// message its save answers with and whether that answer goes back to the form by itself.
const kPages = [
  { page: 'AdvancedConf?LANG=eng', form: 'form[action="/cgi-bin/AdvancedConfiguration"]',
    shown: { '#domain_search': 'FALSE', '#domain_search_len': '4' }, key: 'TR_COMUN9', goesBack: true },
  { page: 'config?LANG=eng', form: '#config',
    shown: { '#EstadoFiltro': 'MONITOR', '#BloqueoLang': 'ita', '#RequestLog': '1', '#LogDays': '12' },
    key: 'CONFIG_OK', goesBack: false },
  { page: 'SkypeConf?LANG=eng', form: '#skype',
    shown: { '#SkypeOn': '1', '#Use80': '0', '#SkypeMAR': '7', '#SkypeTTL': '5400' }, goesBack: false },
];

async function main(browser) {
  const context = await browser.newContext({ httpCredentials: { username: opt.user, password: opt.password } });
  const page = await context.newPage();
  const { dialogs, errors, failures } = watch(page);
  for (const c of kPages) {
    await page.goto(opt.base + '/cgi-bin/' + c.page);
    await page.waitForSelector(c.form);
    const formAddress = page.url();
    for (const [field, value] of Object.entries(c.shown)) {
      const shown = await page.inputValue(field);
      check(shown === value, c.page + ' shows ' + field + ' ' + JSON.stringify(shown) + ', stored ' + JSON.stringify(value));
    }
    const before = dialogs.length;
    if (c.goesBack) {
      // The answer is an alert that takes the browser back to the form.
      await page.click(c.form + ' button[type="submit"]');
      const message = catalogueText('eng', c.key);
      check(await waitUntil(page, () => dialogs.slice(before).includes(message)),
        c.page + ' saved unchanged: ' + dialogs.slice(before).join(' | '));
      await waitUntil(page, () => page.url() === formAddress);
      check(page.url() === formAddress, 'and is back on its form: ' + page.url());
      await page.waitForSelector(c.form);
    } else {
      await loadAfter(page, () => page.click(c.form + ' button[type="submit"]'));
      if (c.key) {
        const message = catalogueText('eng', c.key);
        check(await waitUntil(page, () => dialogs.slice(before).includes(message)),
          c.page + ' saved unchanged: ' + dialogs.slice(before).join(' | '));
      }
    }
    // The form after the save shows the same values.
    for (const [field, value] of Object.entries(c.shown))
      check(await page.inputValue(field) === value, c.page + ' still shows ' + field + ' ' + value + ' after the save');
  }
  await page.goto(opt.base + '/cgi-bin/AdvancedConf?LANG=eng');
  await page.screenshot({ path: path.join(opt.out, 'advanced-stored.png'), fullPage: true });
  check(failures.length === 0, 'every response was 200: ' + failures.join(', '));
  check(errors.length === 0, 'no script error: ' + errors.join(', '));
  await context.close();
}

run(main);
