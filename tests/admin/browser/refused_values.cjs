// Values that the settings files cannot hold (a double quote, a hash sign, a brace in a
// user's name or in a rule's URL), typed into the settings pages of a real browser: each
// save is refused with its message in an alert, and the browser is back on the form it
// came from, as with the pages' other refusals; a good URL sent beside a refused one is
// not added either. The C++ test that starts this checks that no file changed.
//
//   node refused_values.cjs --base URL --user U --password P --out DIR --manager DIR --rule R
'use strict';
const { opt, check, watch, run, loadAfter, waitUntil, catalogueText } = require('./kit.cjs');
const path = require('path');

const kCases = [
  { page: 'config?LANG=eng', form: '#config', fill: { '#URLBloqueo': 'http://block.example/"stop' },
    key: 'NO_URL_BLOQUEO' },
  { page: 'Autenticacion?LANG=eng', form: '#autenticacion', fill: { '#server': 'auth#1.example' },
    key: 'NO_SERVER_AUTENTICACION' },
  { page: 'EditarUsuarios?LANG=eng&NombreRegla=' + encodeURIComponent(opt.rule), form: '#agregar',
    fill: { '#nombre': 'ana{x' }, key: 'NO_USUARIO_REGLA' },
  { page: 'EditarURLsYes?LANG=eng&NombreRegla=' + encodeURIComponent(opt.rule), form: '#agregar',
    fill: { '#nuevas': 'http://a{b}.example/' }, key: 'URL_CON_LLAVES' },
  { page: 'EditarURLsNot?LANG=eng&NombreRegla=' + encodeURIComponent(opt.rule), form: '#agregar',
    fill: { '#nuevas': 'good.example http://c.example/d}' }, key: 'URL_CON_LLAVES' },
  { page: 'block_page?LANG=eng', form: '#bloqueos', fill: { '#stop_url': 'http://block.example/#stop' },
    key: 'NO_BLOQ_TEXTOS' },
  { page: 'EditProfile?LANG=eng', open: 'section[data-perfil="Administrator"] button[data-accion="New"]',
    form: '#cuenta', fill: { '#newuser': 'op"1', '#passwd': 'pw', '#passwd2': 'pw' }, key: 'NO_USUARIO' },
];

async function main(browser) {
  const context = await browser.newContext({ httpCredentials: { username: opt.user, password: opt.password } });
  const page = await context.newPage();
  const { dialogs, errors, failures } = watch(page);
  for (const c of kCases) {
    await page.goto(opt.base + '/cgi-bin/' + c.page);
    if (c.open) await loadAfter(page, () => page.click(c.open));
    await page.waitForSelector(c.form);
    const formAddress = page.url();
    for (const [field, value] of Object.entries(c.fill)) await page.fill(field, value);
    const message = catalogueText('eng', c.key);
    const before = dialogs.length;
    await page.click(c.form + ' button[type="submit"]');
    check(await waitUntil(page, () => dialogs.slice(before).includes(message)), c.page + ' refuses ' + JSON.stringify(c.fill) +
      ' with its message: ' + dialogs.slice(before).join(' | '));
    // Back on the form, not on a page with nothing but the message.
    await waitUntil(page, () => page.url() === formAddress);
    check(page.url() === formAddress, 'and is back on its form: ' + page.url());
    await page.waitForSelector(c.form);
  }
  await page.screenshot({ path: path.join(opt.out, 'refused-value.png'), fullPage: true });
  check(failures.length === 0, 'every response was 200: ' + failures.join(', '));
  check(errors.length === 0, 'no script error: ' + errors.join(', '));
  await context.close();
}

run(main);
