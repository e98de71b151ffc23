// The orval generation of the /v2 client: the fetch client, addressed to the server the test runs.
module.exports = {
  tarvex: {
    input: './openapi.json',
    output: { target: './gen/api.ts', client: 'fetch', baseUrl: process.env.TARVEX_V2_URL },
  },
};
