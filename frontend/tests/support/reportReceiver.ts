// An error-reporting service on 127.0.0.1 for the page's reports: it keeps every envelope it is
// sent, with its request line and headers, and answers 200 or the answer it is given.
import { createServer, type IncomingHttpHeaders, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import type { ErrorEvent } from "@sentry/browser";

export interface ReceivedEnvelope {
  url: string;
  headers: IncomingHttpHeaders;
  body: string;
  header: Record<string, unknown>;
  items: Array<{ header: Record<string, unknown>; payload: unknown }>;
}

export interface ReportReceiver {
  /** The DSN that sends the page's reports here. */
  dsn: string;
  envelopes: ReceivedEnvelope[];
  /** The events of every envelope so far, in arrival order. */
  events(): ErrorEvent[];
  close(): Promise<void>;
}

export const PUBLIC_KEY = "0123456789abcdef0123456789abcdef";

function parseEnvelope(body: string): Pick<ReceivedEnvelope, "header" | "items"> {
  const lines = body.split("\n");
  const header = JSON.parse(lines[0]) as Record<string, unknown>;
  const items: ReceivedEnvelope["items"] = [];
  for (let i = 1; i + 1 < lines.length; i += 2) {
    if (lines[i] === "") break;
    items.push({ header: JSON.parse(lines[i]) as Record<string, unknown>, payload: JSON.parse(lines[i + 1]) });
  }
  return { header, items };
}

export interface Answer {
  status: number;
  headers?: Record<string, string>;
}

export async function startReportReceiver(answer: Answer = { status: 200 }): Promise<ReportReceiver> {
  const envelopes: ReceivedEnvelope[] = [];
  const server: Server = createServer((request, response) => {
    const chunks: Buffer[] = [];
    request.on("data", (chunk: Buffer) => chunks.push(chunk));
    request.on("end", () => {
      const body = Buffer.concat(chunks).toString("utf8");
      envelopes.push({ url: request.url ?? "", headers: request.headers, body, ...parseEnvelope(body) });
      response.writeHead(answer.status, { "Content-Type": "application/json", ...answer.headers });
      response.end("{}");
    });
  });
  await new Promise<void>((ready) => server.listen(0, "127.0.0.1", ready));
  const { port } = server.address() as AddressInfo;
  return {
    dsn: `http://${PUBLIC_KEY}@127.0.0.1:${port}/42`,
    envelopes,
    events: () =>
      envelopes.flatMap((envelope) =>
        envelope.items.filter((item) => item.header.type === "event").map((item) => item.payload as ErrorEvent)),
    close: () =>
      new Promise((done) => {
        server.close(() => done());
        server.closeAllConnections();
      }),
  };
}
