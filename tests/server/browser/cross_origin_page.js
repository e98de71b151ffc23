// Drives a headless chromium through its DevTools pipe: a page served here on
// one origin uses the server's /v2 on another origin, as a shop's web page
// would, and a page on a second origin that the server does not allow tries
// the same. Prints one JSON object of what each page saw; exits 2 when the
// browser cannot be driven.
//
//   node cross_origin_page.js CHROMIUM API_BASE ALLOWED_PORT OTHER_PORT USER PASSWORD
'use strict';
const { spawn } = require('child_process');
const fs = require('fs');
const http = require('http');
const os = require('os');
const path = require('path');

const [chromium, api, allowedPort, otherPort, user, password] = process.argv.slice(2);

// What the page of the allowed origin does: log in, read two pages of
// customers through the Link header, post a customer and read it back.
async function allowedPage(api, user, password) {
  const out = {};
  let reply = await fetch(api + '/v2/auth', {
    method: 'POST', headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ username: user, password, workstation: '1' }),
  });
  out.login = reply.status;
  const auth = { Authorization: 'Bearer ' + (await reply.json()).token };
  reply = await fetch(api + '/v2/customers?limit=2', { headers: auth });
  out.firstPage = reply.status;
  out.firstPageRecords = (await reply.json()).data.length;
  out.link = reply.headers.get('Link');
  const next = out.link && out.link.match(/<([^>]+)>/)[1];
  reply = await fetch(new URL(next, api), { headers: auth });
  out.secondPage = reply.status;
  out.secondPageRecords = (await reply.json()).data.length;
  reply = await fetch(api + '/v2/customers', {
    method: 'POST',
    headers: { ...auth, 'Content-Type': 'application/json', 'Idempotency-Key': 'page-' + Date.now() },
    body: JSON.stringify({ 'First Name': 'Grace', 'Last Name': 'Hopper' }),
  });
  out.created = reply.status;
  out.location = reply.headers.get('Location');
  out.etag = reply.headers.get('ETag');
  reply = await fetch(new URL(out.location, api), { headers: auth });
  out.readBack = reply.status;
  out.lastName = (await reply.json())['Last Name'];
  return out;
}

// What the page of the other origin sees: the same log-in fails to fetch; the description does not.
async function otherPage(api, user, password) {
  const out = {};
  try {
    await fetch(api + '/v2/auth', {
      method: 'POST', headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ username: user, password, workstation: '1' }),
    });
    out.login = 'answered';
  } catch (e) {
    out.login = e.name + ': ' + e.message;
  }
  out.description = (await fetch(api + '/v2/openapi.json')).status;
  return out;
}

function servePage(port) {
  const server = http.createServer((request, response) => {
    response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    response.end('<!doctype html><title>A page of another origin</title>');
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(Number(port), '127.0.0.1', () => resolve(server));
  });
}

// The DevTools protocol over the pipe: JSON messages ended by a NUL byte.
function connect(browser) {
  const toBrowser = browser.stdio[3];
  const fromBrowser = browser.stdio[4];
  const waiting = new Map();
  let id = 0;
  let buffer = '';
  fromBrowser.on('data', (data) => {
    buffer += data;
    for (let end = buffer.indexOf('\0'); end >= 0; end = buffer.indexOf('\0')) {
      const message = JSON.parse(buffer.slice(0, end));
      buffer = buffer.slice(end + 1);
      if (message.id && waiting.has(message.id)) {
        waiting.get(message.id)(message);
        waiting.delete(message.id);
      }
    }
  });
  return (method, params = {}, sessionId = undefined) => new Promise((resolve, reject) => {
    const message = { id: ++id, method, params };
    if (sessionId) message.sessionId = sessionId;
    waiting.set(message.id, (answer) => (answer.error ? reject(new Error(method + ': ' + answer.error.message)) : resolve(answer.result)));
    toBrowser.write(JSON.stringify(message) + '\0');
  });
}

async function runOnPage(send, url, fn, args) {
  const { targetId } = await send('Target.createTarget', { url });
  const { sessionId } = await send('Target.attachToTarget', { targetId, flatten: true });
  // The page's own origin only once its document has loaded.
  for (;;) {
    const state = await send('Runtime.evaluate', { expression: 'location.href + " " + document.readyState', returnByValue: true }, sessionId);
    if (state.result.value === url + ' complete') break;
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  const expression = '(' + fn.toString() + ')(' + args.map((a) => JSON.stringify(a)).join(',') + ')';
  const result = await send('Runtime.evaluate', { expression, awaitPromise: true, returnByValue: true }, sessionId);
  if (result.exceptionDetails) return { exception: result.exceptionDetails.exception?.description || result.exceptionDetails.text };
  return result.result.value;
}

async function main() {
  // A browser that hangs fails the test instead of holding it.
  const watchdog = setTimeout(() => {
    console.error('the browser did not finish within 90 s');
    process.exit(2);
  }, 90000);
  const pages = [await servePage(allowedPort), await servePage(otherPort)];
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvex-chromium-'));
  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--user-data-dir=' + profile, '--remote-debugging-pipe', 'about:blank'];
  // Chromium will not start as root with its sandbox; nobody else needs the switch.
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  const browser = spawn(chromium, args, { stdio: ['ignore', 'ignore', 'pipe', 'pipe', 'pipe'] });
  let stderr = '';
  browser.stderr.on('data', (data) => { stderr += data; });
  const ended = new Promise((resolve) => browser.once('exit', resolve));
  try {
    const send = connect(browser);
    const allowed = await runOnPage(send, 'http://127.0.0.1:' + allowedPort + '/', allowedPage, [api, user, password]);
    const other = await runOnPage(send, 'http://127.0.0.1:' + otherPort + '/', otherPage, [api, user, password]);
    console.log(JSON.stringify({ allowed, other }));
    await send('Browser.close').catch(() => {});
  } catch (e) {
    console.error('the browser could not be driven: ' + e.message + '\n' + stderr.slice(-2000));
    browser.kill();
    process.exitCode = 2;
  }
  await ended;
  pages.forEach((page) => page.close());
  fs.rmSync(profile, { recursive: true, force: true });
  clearTimeout(watchdog);
}

main();
