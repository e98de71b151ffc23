// A client of the /v2 REST API typed by openapi-typescript from /v2/openapi.json and
// served by openapi-fetch: no media type, cast or guard of its own. Its one argument is
// the server's base URL; it ends with exit code 0 when every step did what the
// description says.
import createClient from 'openapi-fetch';
import type { paths } from './gen/schema.js';

function check(condition: boolean, what: string): void {
  if (!condition) throw new Error(what);
}

async function main(): Promise<void> {
  const base = process.argv[2];
  const login = await createClient<paths>({ baseUrl: base }).POST('/v2/auth', {
    body: { username: 'quintole', password: 'quintole', workstation: '1' },
  });
  check(login.data !== undefined, `log-in answered ${login.response.status}`);
  const token = login.data?.token ?? '';
  const client = createClient<paths>({ baseUrl: base, headers: { Authorization: `Bearer ${token}` } });

  const created = await client.POST('/v2/customers', { body: { 'Last Name': 'Typed', 'Charge Limit': 250.5, Active: true } });
  const sid = created.data?.['Cust Sid'] ?? '';
  check(created.response.status === 201 && created.data?.['Charge Limit'] === 250.5, 'created as sent');
  const tag = created.response.headers.get('ETag') ?? '';
  const changed = await client.PATCH('/v2/customers/{sid}', {
    params: { path: { sid }, header: { 'If-Match': tag } },
    body: { 'Last Name': 'Retyped', 'Last Sale Date': null },
  });
  check(changed.data?.['Last Name'] === 'Retyped' && changed.data?.['Last Sale Date'] === null, 'changed');
  const stale = await client.PATCH('/v2/customers/{sid}', { params: { path: { sid }, header: { 'If-Match': tag } }, body: { 'Last Name': 'Stale' } });
  check(stale.response.status === 412 && stale.error?.status === 412, 'a stale tag is refused');
  const unchanged = await client.GET('/v2/customers/{sid}', {
    params: { path: { sid }, header: { 'If-None-Match': changed.response.headers.get('ETag') ?? '' } },
  });
  check(unchanged.response.status === 304, `an unchanged record answers ${unchanged.response.status}`);
  const page = await client.GET('/v2/customers', { params: { query: { limit: 3, sort: 'Last Name', fields: 'Cust Sid,Last Name' } } });
  check((page.data?.data.length ?? 0) === 3, 'a sorted page');

  // A held invoice of lines without prices: each is sold at its item's price.
  const invoice = await client.POST('/v2/invoices', { body: { 'Bill To Cust SID': '10000003' } });
  const held = invoice.data?.['Invoice SID'] ?? '';
  const line = await client.POST('/v2/invoices/{sid}/items', { params: { path: { sid: held } }, body: { 'Lookup ALU': 'ALU-0001', Qty: 2 } });
  check(line.data?.Price === line.data?.['Orig P$'] && (line.data?.Price ?? 0) > 0, `a line without a price is sold at ${line.data?.Price}`);
  const refused = await client.POST('/v2/invoices/{sid}/items', { params: { path: { sid: held } }, body: { 'Lookup ALU': 'ALU-0001', Qty: 1.5 } });
  check(refused.response.status === 400 && refused.error?.type === 'https://tarvex.invalid/problems/invalid-value', 'a fraction of a quantity is refused');
  await client.POST('/v2/invoices/{sid}/tenders', { params: { path: { sid: held } }, body: { AMT: 50 } });
  const finalised = await client.POST('/v2/invoices/{sid}/finalise', { params: { path: { sid: held } } });
  check(finalised.response.status === 201, `finalised ${finalised.response.status}`);
  const stored = await client.GET('/v2/invoices/{sid}/items', { params: { path: { sid: finalised.data?.['Invoice SID'] ?? '' } } });
  check(stored.data?.data[0]?.Price === line.data?.Price, 'the stored line keeps its price');
  await client.DELETE('/v2/customers/{sid}', { params: { path: { sid } } });
  await client.DELETE('/v2/auth');
  console.log('all steps passed');
}

main().catch((e: unknown) => {
  console.error(e);
  process.exit(1);
});
