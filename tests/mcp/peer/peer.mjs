// An AI agent's side of the MCP endpoint, played by the official TypeScript
// SDK client over streamable HTTP:
//
//   ANVILO_MCP_TOKEN=… node peer.mjs http://127.0.0.1:<port>/mcp
//
// connects with the token as bearer (the client initializes and sends
// "notifications/initialized"), pings and lists the tools, then prints one
// JSON line with what the server said. Any failure exits with 1 and its text
// on standard error.

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';

const url = process.argv[2];
const token = process.env.ANVILO_MCP_TOKEN ?? '';

const transport = new StreamableHTTPClientTransport(new URL(url), {
  requestInit: { headers: { Authorization: `Bearer ${token}` } },
});
const client = new Client({ name: 'anvilo-test-peer', version: '1.0.0' });

try {
  await client.connect(transport);
  const ping = await client.ping();
  const { tools } = await client.listTools();
  console.log(
    JSON.stringify({
      serverInfo: client.getServerVersion(),
      capabilities: client.getServerCapabilities(),
      protocolVersion: transport.protocolVersion,
      instructions: client.getInstructions(),
      ping,
      tools,
    }),
  );
  await client.close();
} catch (error) {
  console.error(String(error?.stack ?? error));
  process.exit(1);
}
