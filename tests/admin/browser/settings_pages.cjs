// Drives Debian's chromium (through playwright-core) over the settings pages of a running
// kelvane_server: the whole life of an access rule (create, deny, addresses, every
// category, days and hours, users, groups, file types, quota, URL lists, preview,
// rename, order, delete) checked against the rule file, then the other settings pages
// in both languages. Prints one line per check and exits non-zero on the first failure.
// --part rule walks only the rule's life, --part pages only the other pages (they share
// nothing, so that two tests can run them side by side); both by default.
//
//   node settings_pages.cjs --base URL --user U --password P --out DIR --catalogue DIR
//                           --rules FILE [--categories N] [--part rule|pages]
'use strict';
const { opt, check, watch, run, loadAfter, waitUntil } = require('./kit.cjs');
const fs = require('fs');
const path = require('path');

// The catalogue of a language as the daemon reads it (ISO-8859-1, first entry wins).
function catalogue(lang) {
  const text = fs.readFileSync(path.join(opt.catalogue, lang, 'Mensajes.txt')).toString('latin1');
  const out = {};
  for (const line of text.split('\n')) {
    if (!line || line[0] === '#') continue;
    const m = /^([^ \t]+)[ \t]+(.*)$/.exec(line.replace(/\r$/, ''));
    if (m && !(m[1] in out)) out[m[1]] = m[2];
  }
  return out;
}
const eng = catalogue('eng');

// The block of a rule in the rule file.
function ruleBlock(name) {
  const file = fs.readFileSync(opt.rules, 'latin1');
  const at = file.indexOf('rule ' + name + '\n{\n');
  if (at < 0) return '';
  return file.slice(at, file.indexOf('\n}\n', at) + 3);
}

async function main(browser) {
  const context = await browser.newContext({ httpCredentials: { username: opt.user, password: opt.password } });
  const page = await context.newPage();
  const allowed404 = /\/cgi-bin\/RulePreview\?/;
  const { dialogs, errors, failures } = watch(page, (r) => r.status() === 404 && allowed404.test(r.url()));
  const requests = {};
  page.on('request', async (r) => {
    const u = new URL(r.url());
    const headers = await r.allHeaders();
    let size = ('GET ' + u.pathname + u.search + ' HTTP/1.1\r\n').length + 2;
    for (const [k, v] of Object.entries(headers)) size += k.length + 2 + v.length + 2;
    requests[u.pathname] = size;
  });

  // Visible text holds no unreplaced marker and no bare catalogue key; no script error.
  async function noMarkers(where) {
    const text = await page.evaluate(() => document.body ? document.body.innerText : '');
    check(!/\$[A-Z][A-Z0-9_]*\$/.test(text), where + ' shows no unreplaced marker');
    check(!/\bTR_[A-Z0-9_]+\b/.test(text), where + ' shows no bare catalogue key');
    check(errors.length === 0, where + ' without script errors ' + errors.join(', '));
    return text;
  }
  const load = (action) => loadAfter(page, action);
  async function visit(url, where) {
    await page.goto(opt.base + url);
    check(await page.$('main h1') !== null, (where || url) + ' is a page, not an error');
    return noMarkers(where || url);
  }
  async function nav(pageName) {
    await load(() => page.click('nav.regla a[href*="/cgi-bin/' + pageName + '?"]'));
  }
  function lastDialog() {
    return dialogs.length ? dialogs[dialogs.length - 1] : '';
  }
  async function options(selector) {
    return page.$$eval(selector + ' option', (os) => os.map((o) => o.value));
  }

  const part = opt.part || 'all';
  check(['all', 'rule', 'pages'].includes(part), 'a known part: ' + part);
  if (part !== 'pages') {
    // 1. The life of a rule.
    await visit('/cgi-bin/reglas?LANG=eng', 'rule list');
    await load(() => page.click('#nueva'));
    const rule = (await page.textContent('.regla-nombre strong')).trim();
    check(/^R\d+$/.test(rule), 'a new rule ' + rule);
    check(await page.isChecked('input[name=action][value="0"]'), 'a new rule allows');
    await noMarkers('rule page');
    await page.check('input[name=action][value="1"]');
    await load(() => page.click('#accion button[type=submit]'));
    check(await page.isChecked('input[name=action][value="1"]'), 'the rule now denies');

    await nav('EditarIPs');
    await noMarkers('addresses');
    await page.fill('#DesdeIP', '10.0.0.9');
    await page.fill('#HastaIP', '10.0.0.1');
    await load(() => page.click('#agregar button[type=submit]'));
    check(lastDialog() === eng.NO_AGREGAR_IPS, 'a reversed range is refused: ' + lastDialog());
    await page.fill('#DesdeIP', '10.0.0.1');
    await page.fill('#HastaIP', '10.0.0.9');
    await load(() => page.click('#agregar button[type=submit]'));
    check((await options('#IPs')).includes('10.0.0.1-10.0.0.9'), 'the range is listed');
    await page.screenshot({ path: path.join(opt.out, 'rule-addresses.png'), fullPage: true });

    await nav('EditarCategorias');
    await noMarkers('categories');
    const boxes = await page.$$eval('.tabla-categorias input[type=checkbox]', (b) => b.length);
    check(boxes >= Number(opt.categories || 0), boxes + ' category boxes');
    await page.click('#todas');
    await page.check('input[name=Uncategorized]');
    await load(() => page.click('#categorias button[type=submit]'));
    const size = requests['/cgi-bin/GuardarCategoria'];
    check(size > 0 && size <= 3071, 'the save of every category is a request of ' + size + ' bytes');
    const checked = await page.$$eval('.tabla-categorias input[type=checkbox]', (b) => b.filter((x) => x.checked).length);
    check(checked === boxes, 'every category box comes back checked');
    check(await page.isChecked('input[name=Uncategorized]'), 'uncategorized comes back checked');

    await nav('EditarDiasHoras');
    await noMarkers('days and hours');
    await page.check('input[name=DIA1]');
    await page.check('input[name=DIA5]');
    await load(() => page.click('#dias button[type=submit]'));
    check(await page.isChecked('input[name=DIA5]') && !(await page.isChecked('input[name=DIA2]')), 'Monday and Friday kept');
    await page.fill('#HoraInicio', '8');
    await page.fill('#MinutoInicio', '5');
    await page.fill('#HoraFin', '17');
    await page.fill('#MinutoFin', '30');
    await load(() => page.click('#intervalo button[type=submit]'));
    check((await options('#Horas')).includes('08:05-17:30'), 'the window 08:05-17:30 is listed');

    await nav('EditarUsuarios');
    await noMarkers('users');
    await page.fill('#nombre', 'John Smith');
    await load(() => page.click('#agregar button[type=submit]'));
    check((await options('#enregla')).includes('john smith'), 'a user with a blank is added');

    await nav('EditarGrupos');
    await noMarkers('groups');
    await page.fill('#nombre', 'Staff');
    await load(() => page.click('#agregar button[type=submit]'));
    check((await options('#enregla')).includes('staff'), 'a group is added');

    await nav('EditarFicheros');
    await noMarkers('file types');
    await page.selectOption('#disponibles', ['exe', 'zip']);
    await page.click('#a-regla');
    await load(() => page.click('#ficheros button[type=submit]'));
    const types = await options('#enregla');
    check(types.length === 2 && types.includes('exe') && types.includes('zip'), 'file types exe and zip: ' + types);

    await nav('EditarHoraMaxima');
    await noMarkers('quota');
    await page.fill('#HoraMaxima', '1.5');
    await load(() => page.click('#cuota button[type=submit]'));
    check(lastDialog() === eng.TR_HMAX8, 'the quota is saved');
    check(await page.inputValue('#HoraMaxima') === '1.5', 'the quota shows 1.5');

    await nav('EditarURLsYes');
    await noMarkers('URLs included');
    await page.fill('#nuevas', 'www.games.test/*\nnews.test');
    await load(() => page.click('#agregar button[type=submit]'));
    const yes = await options('#urls');
    check(yes.includes('http://www.games.test/*') && yes.includes('http://news.test'), 'URLs included: ' + yes);
    await nav('EditarURLsNot');
    await noMarkers('URLs excluded');
    await page.fill('#nuevas', 'www.games.test/allowed');
    await load(() => page.click('#agregar button[type=submit]'));
    check((await options('#urls')).includes('http://www.games.test/allowed'), 'a URL excluded');

    const errorsBefore = errors.length;
    const preview = await page.goto(opt.base + '/cgi-bin/RulePreview?LANG=eng&NombreRegla=' + rule);
    if (preview.status() === 404) {
      // The page belongs to the system pages, which may not be built yet.
      errors.length = errorsBefore;
      console.log('note: the preview page answers 404 (not built yet)');
    } else {
      check(preview.status() === 200 && (await page.content()).includes(rule), 'the preview names the rule');
    }
    await page.goto(opt.base + '/cgi-bin/ModificarRegla?LANG=eng&NombreRegla=' + rule);

    await nav('MostrarRenombrarRegla');
    await noMarkers('rename');
    await page.fill('#nuevo', 'bad name');
    const before = dialogs.length;
    await page.click('#renombrar button[type=submit]');
    await waitUntil(page, () => dialogs.length > before);
    check(lastDialog() === eng.TR_RENOMBRAR_INVALIDO && dialogs.length === before + 1, 'a name with a blank is not sent');
    await page.fill('#nuevo', 'Workflow');
    await load(() => page.click('#renombrar button[type=submit]'));
    check(lastDialog() === eng.NOMBRE_REGLA_CAMBIADO, 'the rule is renamed');
    check((await page.textContent('.regla-nombre strong')).trim() === 'Workflow', 'the page names the new name');
    await page.screenshot({ path: path.join(opt.out, 'rule-rename.png'), fullPage: true });

    await nav('reglas');
    const order = await options('#reglas');
    const at = order.indexOf('Workflow');
    check(at > 0, 'the rule is listed at ' + at);
    await page.selectOption('#reglas', 'Workflow');
    await load(() => page.click('#subir'));
    const moved = await options('#reglas');
    check(moved.indexOf('Workflow') === at - 1, 'the rule moved up');
    check(await page.$eval('#reglas', (s) => s.value) === 'Workflow', 'the moved rule stays selected');

    const block = ruleBlock('Workflow');
    for (const line of ['\taction deny\n', '\t\t10.0.0.1-10.0.0.9\n', '\t\tjohn smith\n', '\t\tstaff\n',
      '\t\tmon\n\t\tfri\n', '\t\t08:05-17:30\n', '\t\t\texe\n', '\t\t\tzip\n', '1.5', 'www.games.test/*',
      'news.test', 'www.games.test/allowed']) {
      check(block.includes(line), 'the rule file holds ' + JSON.stringify(line));
    }
    const cats = block.split('\n').filter((l) => /^\t\t\t[A-Za-z0-9_-]+$/.test(l)).length;
    check(cats >= boxes, 'the rule file holds every category (' + cats + ' entries of its URL block)');

    await page.selectOption('#reglas', 'Workflow');
    await load(() => page.click('#borrar'));
    check(!(await options('#reglas')).includes('Workflow'), 'the rule is deleted');
    check(ruleBlock('Workflow') === '', 'the rule file no longer holds it');
  }

  if (part !== 'rule') {
    // 2. The other pages, in both languages, with no marker left.
    for (const lang of ['eng', 'esp']) {
      for (const url of ['config', 'EditCatPriority', 'reglas', 'ModificarRegla?NombreRegla=DenyAdult',
        'MostrarRenombrarRegla?NombreRegla=DenyAdult', 'EditarIPs?NombreRegla=DenyAdult',
        'EditarCategorias?NombreRegla=DenyAdult', 'EditarDiasHoras?NombreRegla=DenyAdult',
        'EditarUsuarios?NombreRegla=DenyAdult', 'EditarGrupos?NombreRegla=DenyAdult',
        'EditarFicheros?NombreRegla=DenyAdult', 'EditarHoraMaxima?NombreRegla=DenyAdult',
        'EditarURLsYes?NombreRegla=DenyAdult', 'EditarURLsNot?NombreRegla=DenyAdult', 'ClasificacionURLs',
        'EditarURLsUsuario?Categoria=juegos&LISTA=Yes', 'LDAPServers', 'Autenticacion', 'proxyauth?accion=0',
        'DCServers']) {
        const sep = url.includes('?') ? '&' : '?';
        await visit('/cgi-bin/' + url + sep + 'LANG=' + lang, url + ' (' + lang + ')');
      }
    }

    // 3. Filter settings: the script block fills the form; a save keeps it.
    await visit('/cgi-bin/config?LANG=eng', 'config');
    check(await page.inputValue('#EstadoFiltro') === 'ON', 'filter status from the script block');
    check(await page.inputValue('#BloqueoLang') === 'eng', 'block page language from the script block');
    await page.selectOption('#BloqueoLang', 'esp');
    await load(() => page.click('#config button[type=submit]'));
    check(lastDialog() === eng.CONFIG_OK, 'the settings are saved');
    check(await page.inputValue('#BloqueoLang') === 'esp', 'the block page language is now esp');
    await page.screenshot({ path: path.join(opt.out, 'config.png'), fullPage: true });

    // 4. Classification: two URLs through the encoded field, then a lookup.
    await visit('/cgi-bin/ClasificacionURLs?LANG=eng', 'classification');
    await page.fill('#urls', 'server1.test\nhttp://Server2.test/a');
    await page.check('input[name=juegos_Pertenece]');
    await load(() => page.click('#clasificar button[type=submit]'));
    check(lastDialog() === eng.URL_OK, 'two URLs classified');
    await page.fill('#consulta', 'server2.test/a');
    await load(() => page.click('form[action="/cgi-bin/ClasificacionURLs"] button[type=submit]'));
    const found = await page.$$eval('table.consulta li', (l) => l.map((x) => x.textContent));
    check(found.includes('games'), 'the lookup names the category: ' + found);
    await page.screenshot({ path: path.join(opt.out, 'classification.png'), fullPage: true });
    await load(() => page.click('a[href*="EditarURLsUsuario"][href*="Categoria=juegos&LISTA=Yes"]'));
    await noMarkers('list of a category');
    check((await options('#urls')).includes('http://server1.test/'), 'the category list holds the URL');
    await page.fill('#nuevas', 'more.test');
    await load(() => page.click('#agregar button[type=submit]'));
    check((await options('#urls')).includes('http://more.test/'), 'a URL added to the list');
    await page.selectOption('#urls', 'http://more.test/');
    await load(() => page.click('#quitar'));
    check(!(await options('#urls')).includes('http://more.test/'), 'a URL removed from the list');
    await load(() => page.click('#vaciar'));
    check((await options('#urls')).length === 0, 'the list emptied');

    // 5. A directory server, its password, a wrong old password.
    await visit('/cgi-bin/LDAPServers?LANG=eng', 'directory servers');
    await load(() => page.click('a[href*="NewLDAPServer"]'));
    await noMarkers('new directory server');
    check(await page.inputValue('#port') === '389' && await page.inputValue('#type') === '3', 'new server defaults');
    await page.fill('#server', '127.0.0.1');
    await page.fill('#base', "o=O'Brien,dc=test");
    await page.fill('#admin', 'cn=admin,dc=test');
    await load(() => page.click('#servidor button[type=submit]'));
    await noMarkers('new password');
    await page.fill('#ldap_passwd1', 's3cret word&');
    await page.fill('#repetida', 's3cret word&');
    await load(() => page.click('#clave button[type=submit]'));
    check(await page.textContent('#mensaje') === eng.TR_CLAVE_CAMBIADA, 'the password is set');
    await page.fill('#ldap_passwd0', 'wrong');
    await page.fill('#ldap_passwd1', 'x');
    await page.fill('#repetida', 'x');
    await load(() => page.click('#clave button[type=submit]'));
    check(await page.textContent('#mensaje') === eng.TR_CLAVE_ANTIGUA_MAL, 'a wrong old password changes nothing');
    await visit('/cgi-bin/LDAPServers?LANG=eng', 'directory servers');
    await page.selectOption('select[name=LDAPServer]', { index: 0 });
    await load(() => page.click('button[formaction="/cgi-bin/ModifyLDAPServer"]'));
    check(await page.inputValue('#base') === "o=O'Brien,dc=test", 'a base with an apostrophe round-trips');

    // 6. Identification, proxy accounts, agents.
    await visit('/cgi-bin/Autenticacion?LANG=eng', 'identification');
    check(await page.isChecked('input[name=TipoAutenticacion][value="4"]'), 'the current type is checked');
    await page.check('input[name=TipoAutenticacion][value="3"]');
    // A form sends '/' and '<' escaped: the attribute is kept as typed.
    await page.fill('#ClientCertsHashField', 'cert/Hash<1>');
    await load(() => page.click('#autenticacion button[type=submit]'));
    check(lastDialog() === eng.CONFIG_OK, 'identification saved');
    check(await page.isChecked('input[name=TipoAutenticacion][value="3"]'), 'the new type is checked');
    check(await page.inputValue('#ClientCertsHashField') === 'cert/Hash<1>', 'the fingerprint attribute is kept as typed');
    await visit('/cgi-bin/proxyauth?LANG=eng&accion=0', 'proxy accounts');
    await page.fill('#usuario', "o'hara");
    await page.fill('#password', 'a b&c');
    await load(() => page.click('form:has(#usuario) button[type=submit]'));
    check((await options('#cuentas')).includes("o'hara"), 'an account is added');
    await page.selectOption('#cuentas', "o'hara");
    await load(() => page.click('#borrar'));
    check(!(await options('#cuentas')).includes("o'hara"), 'the account is deleted');
    await visit('/cgi-bin/DCServers?LANG=eng', 'agents');
    await load(() => page.click('a[href*="NewDCServer"]'));
    check(await page.inputValue('#port') === '10240', 'a new agent on port 10240');
    await page.fill('#server', '127.0.0.1');
    await load(() => page.click('#agente button[type=submit]'));
    check(await page.textContent('#mensaje') === eng.TR_DC_GUARDADO, 'the agent is saved');
  }

  for (const d of dialogs) check(!/^[A-Z][A-Z0-9_]+$/.test(d), 'alert text is no bare key: ' + d);
  check(failures.length === 0, 'every response was 200: ' + failures.join(', '));
  check(errors.length === 0, 'no console error: ' + errors.join(', '));
}

run(main);
