// An AI agent's tool calls, played by the official TypeScript SDK client
// over streamable HTTP:
//
//   ANVILO_MCP_TOKEN=… node calls.mjs http://127.0.0.1:<port>/mcp [STEPS.json]
//
// connects with the token as bearer, then runs the steps (a JSON array, from
// the file or else from standard input) one after another and prints one JSON
// line per step:
//
//   {"list": true}                               → {"tools": [...]}
//   {"call": NAME, "arguments": {...}, "timeoutMs": N}
//                                                → {"result": {"content", "isError"}}
//                                                  or {"error": {"message", "code"}}
//
// "timeoutMs" goes to the SDK as the request's timeout (its own default is
// 60 s, shorter than the waiting tools may take). An argument value
// {"$ref": [I, KEY, …]} stands for that member of step I's answer text read
// as JSON, so one session can start a build and then wait for its run.
// A failure to connect exits with 1 and its text on standard error.

import { readFileSync } from 'node:fs';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';

const url = process.argv[2];
const token = process.env.ANVILO_MCP_TOKEN ?? '';
const steps = JSON.parse(readFileSync(process.argv[3] ?? 0, 'utf8'));

const answers = [];

function resolve(value) {
  if (Array.isArray(value)) return value.map(resolve);
  if (value === null || typeof value !== 'object') return value;
  if (Array.isArray(value.$ref)) {
    const [index, ...path] = value.$ref;
    let found = JSON.parse(answers[index].result.content[0].text);
    for (const key of path) found = found?.[key];
    return found;
  }
  return Object.fromEntries(Object.entries(value).map(([key, inner]) => [key, resolve(inner)]));
}

const transport = new StreamableHTTPClientTransport(new URL(url), {
  requestInit: { headers: { Authorization: `Bearer ${token}` } },
});
const client = new Client({ name: 'anvilo-test-calls', version: '1.0.0' });

try {
  await client.connect(transport);
} catch (error) {
  console.error(String(error?.stack ?? error));
  process.exit(1);
}

for (const step of steps) {
  let answer;
  try {
    if (step.list) {
      const { tools } = await client.listTools();
      answer = { tools };
    } else {
      const options = step.timeoutMs === undefined ? undefined : { timeout: step.timeoutMs };
      const params = { name: step.call, arguments: resolve(step.arguments ?? {}) };
      const { content, isError } = await client.callTool(params, undefined, options);
      answer = { result: { content, isError } };
    }
  } catch (error) {
    answer = { error: { message: String(error?.message ?? error), code: error?.code ?? null } };
  }
  answers.push(answer);
  console.log(JSON.stringify(answer));
}
await client.close();
