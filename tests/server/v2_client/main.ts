// A client of the /v2 REST API that uses only what @hey-api/openapi-ts generated from
// /v2/openapi.json: no header, parser or status handling of its own. Its one argument is the
// server's base URL; it ends with exit code 0 when every step did what the description says.
import { client } from './gen/client.gen';
import {
  createCustomer, createDeposit, createInvoice, createInvoiceItem, createSalesOrder, createTender, deleteCustomer,
  finaliseInvoice, getCustomer, getDeposit, getInvoice, getSalesOrder, listCustomer, listInvoiceItem, listTender, logIn,
  logOut, updateCustomer,
} from './gen/sdk.gen';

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
  // A held invoice with two items and a tender, stored, read back with every value sent.
  const invoice = await createInvoice({ body: { 'Bill To Cust SID': '10000003', Comment1: 'from the client' }, throwOnError: true });
  const held = invoice.data['Invoice SID'] ?? '';
  const sentItems = [{ 'Lookup ALU': 'ALU-0002', Qty: 2, Price: 12.5 }, { 'Lookup ALU': 'ALU-0003', Qty: 1, Price: 17 }];
  for (const item of sentItems) await createInvoiceItem({ path: { sid: held }, body: item, throwOnError: true });
  await createTender({ path: { sid: held }, body: { AMT: 42 }, throwOnError: true });
  const finalised = await finaliseInvoice({ path: { sid: held }, throwOnError: true });
  const storedSid = finalised.data['Invoice SID'] ?? '';
  const stored = await getInvoice({ path: { sid: storedSid }, throwOnError: true });
  check(stored.data['Comment1'] === 'from the client' && stored.data['Bill To Cust SID'] === '10000003', 'stored invoice');
  // Typed as the description types them: a yes/no column a boolean, an amount a number.
  const storedHeld: boolean | null | undefined = stored.data.Held;
  const due: number | null | undefined = stored.data['Amount Due'];
  check(storedHeld === false && typeof due === 'number', `stored invoice typed (Held ${storedHeld}, Amount Due ${due})`);
  const items = await listInvoiceItem({ path: { sid: storedSid }, throwOnError: true });
  check(items.data.data.length === sentItems.length, `${items.data.data.length} stored items`);
  sentItems.forEach((sent, i) => {
    const item = items.data.data[i];
    check(item['Lookup ALU'] === sent['Lookup ALU'] && item.Qty === sent.Qty && item.Price === sent.Price, `stored item ${i + 1}`);
  });
  const tenders = await listTender({ path: { sid: storedSid }, throwOnError: true });
  check(tenders.data.data.length === 1 && tenders.data.data[0].AMT === 42, 'stored tender');
  // A held sales order is read by the id it answers, its deposit by the number it is given.
  const order = await createSalesOrder({ body: { 'Cust Sid': '10000003', Note: 'from the client' }, throwOnError: true });
  const orderSid: string = order.data['SO Sid'];
  const deposit = await createDeposit({ path: { sid: orderSid }, body: { Tender: 0, 'Tendered Amt': 12.5 }, throwOnError: true });
  const number: number = deposit.data['Invoice Number'];
  const readDeposit = await getDeposit({ path: { sid: orderSid, no: String(number) }, throwOnError: true });
  check(readDeposit.data['Tendered Amt'] === 12.5, 'deposit read by its number');
  const readOrder = await getSalesOrder({ path: { sid: orderSid }, throwOnError: true });
  check(readOrder.data['SO Sid'] === orderSid && readOrder.data.Held === true, 'sales order read by its SO Sid');
  await logOut({ throwOnError: true });
  console.log('generated client: all steps passed');
}

main().catch((error: unknown) => {
  console.error(error);
  process.exit(1);
});
