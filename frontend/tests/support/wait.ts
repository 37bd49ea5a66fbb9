// Waits until a condition holds, for flows that end in an event from the core.
export async function waitFor(condition: () => boolean, what: string, limitMs = 30000): Promise<void> {
  const started = Date.now();
  while (!condition()) {
    if (Date.now() - started > limitMs) throw new Error(`gave up waiting for ${what}`);
    await new Promise((done) => setTimeout(done, 20));
  }
}
