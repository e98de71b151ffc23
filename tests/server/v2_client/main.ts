// A client of the /v2 REST API that uses only what @hey-api/openapi-ts generated from
// /v2/openapi.json: no header, parser or status handling of its own. Its one argument is the
// server's base URL; it ends with exit code 0 when every step did what the description says.
import { client } from './gen/client.gen';
import { createCustomer, deleteCustomer, getCustomer, listCustomer, logIn, logOut, updateCustomer } from './gen/sdk.gen';

function check(condition: boolean, what: string): void {
  if (!condition) throw new Error(what);
}

async function main(): Promise<void> {
  client.setConfig({ baseUrl: process.argv[2] });
  const login = await logIn({ body: { username: 'quintole', password: 'quintole', workstation: '1' }, throwOnError: true });
  const token = login.data.token;
  client.setConfig({ auth: () => token });

  const seen = new Set<string>();
  for (let offset = 0, pages = 0; pages < 100; offset += 4, pages++) {
    const page = await listCustomer({ query: { fields: 'Cust Sid,Last Name', limit: 4, offset }, throwOnError: true });
    for (const customer of page.data.data) seen.add(customer['Cust Sid'] ?? '');
    if (page.data.next === null) break;
  }
  check(seen.size > 4, `paged ${seen.size} customers`);

  const created = await createCustomer({ body: { 'First Name': 'Ada', 'Last Name': 'Lovelace', Active: true, 'Charge Limit': 250.5 }, throwOnError: true });
  const sid = created.data['Cust Sid'] ?? '';
  check(created.data['Active'] === true && created.data['Charge Limit'] === 250.5, 'created as sent');
  const tag = created.response.headers.get('ETag') ?? '';
  const changed = await updateCustomer({ path: { sid }, headers: { 'If-Match': tag }, body: { 'Last Name': 'Byron' }, throwOnError: true });
  check(changed.data['Last Name'] === 'Byron', 'changed');
  const stale = await updateCustomer({ path: { sid }, headers: { 'If-Match': tag }, body: { 'Last Name': 'Stale' } });
  check(stale.response.status === 412 && stale.error !== undefined && stale.error.status === 412, 'a stale tag is refused');
  const read = await getCustomer({ path: { sid }, throwOnError: true });
  check(read.data['Last Name'] === 'Byron', 'read back');
  await deleteCustomer({ path: { sid }, headers: { 'If-Match': changed.response.headers.get('ETag') ?? '' }, throwOnError: true });
  const gone = await getCustomer({ path: { sid } });
  check(gone.response.status === 404 && gone.error?.type === 'https://tarvex.invalid/problems/not-found', 'deleted');
  await logOut({ throwOnError: true });
  console.log('generated client: all steps passed');
}

main().catch((error: unknown) => {
  console.error(error);
  process.exit(1);
});
