// A cluster and a member named beyond ASCII, with a blank and a '+', in a real browser
// against the real nodegrid: made from their forms (which send the page's ISO-8859-1),
// then chosen from the lists for each action, which must send the same bytes back, so
// that the cluster manager finds them: the cluster's page lists them, the member form
// opens, its cancel goes back to the cluster, and both are deleted.
//
//   node cluster_names.cjs --base URL --user U --password P --out DIR --manager DIR
'use strict';
const { opt, check, watch, run, loadAfter } = require('./kit.cjs');

const kCluster = 'Almacén 2+1';
const kServer = 'Nodo ñ+1';

async function main(browser) {
  const context = await browser.newContext({ httpCredentials: { username: opt.user, password: opt.password } });
  const page = await context.newPage();
  const { dialogs, errors, failures } = watch(page);
  const clusterOption = '#clusters option[value="' + kCluster + '"]';
  const serverOption = '#servers option[value="' + kServer + '"]';
  async function shown(selector) { return page.locator(selector).count(); }

  await page.goto(opt.base + '/cgi-bin/nodegrid?option=0&lang=eng');
  await loadAfter(page, () => page.click('button[onclick="return go(2, false, false);"]'));
  await page.fill('#name', kCluster);
  await loadAfter(page, () => page.click('input[type="submit"]'));
  check(await shown(clusterOption + '[selected]') === 1, 'the new cluster is shown chosen: ' + page.url());

  // Chosen from the list: its page lists it again, chosen.
  await loadAfter(page, () => page.selectOption('#clusters', kCluster));
  check(await shown(clusterOption + '[selected]') === 1, 'the cluster chosen from the list has its page: ' + page.url());

  // A member added from the cluster's page; its form's cancel goes back to the cluster.
  await loadAfter(page, () => page.click('button[onclick="return go(9, true, false);"]'));
  check(await page.locator('#srvName').count() === 1, 'the member form opens for the chosen cluster: ' + page.url());
  await loadAfter(page, () => page.click('input[type="button"]'));
  check(await shown(clusterOption + '[selected]') === 1, 'the member form\'s cancel goes back to the cluster: ' + page.url());
  await loadAfter(page, () => page.click('button[onclick="return go(9, true, false);"]'));
  await page.fill('#srvName', kServer);
  await page.fill('#srvIp', '127.0.0.1');
  await page.fill('#srvPort', '9');
  await page.fill('#srvUser', 'admin');
  await page.fill('#srvPass', 'clave ñ+1');
  await loadAfter(page, () => page.click('input[type="submit"]'));
  check(await shown(serverOption) === 1, 'the member is listed: ' + page.url());

  // The member chosen: its form opens with its values; then it is deleted.
  await page.selectOption('#servers', kServer);
  await loadAfter(page, () => page.click('button[onclick="return go(9, true, true);"]'));
  check(await page.inputValue('#srvName') === kServer, 'the chosen member\'s form opens: ' + page.url());
  await loadAfter(page, () => page.click('input[type="button"]'));
  await page.selectOption('#servers', kServer);
  await loadAfter(page, () => page.click('button[onclick="return removeServer();"]'));
  check(await shown(clusterOption + '[selected]') === 1 && await shown(serverOption) === 0,
    'the member is deleted from the cluster: ' + page.url() + ' ' + dialogs.join(' | '));

  await loadAfter(page, () => page.click('button[onclick="return removeCluster();"]'));
  check(await shown(clusterOption) === 0, 'the cluster is deleted: ' + page.url() + ' ' + dialogs.join(' | '));

  check(failures.length === 0, 'every response was 200: ' + failures.join(', '));
  check(errors.length === 0, 'no script error: ' + errors.join(', '));
  await context.close();
}

run(main);
