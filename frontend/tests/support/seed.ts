// The seed of a generated table of cases: MIROVAN_TEST_SEED when it is set, else the table's own.
// The seed is printed, so a failing run can be replayed:
//   MIROVAN_TEST_SEED=<seed> MIROVAN_IPC=build/mirovan-ipc npm test --prefix frontend -- <test file>

/** A small seeded generator (mulberry32): the same seed gives the same cases. */
export function seededRandom(tableSeed: number): { seed: number; next(): number; below(n: number): number } {
  const given = process.env.MIROVAN_TEST_SEED;
  const seed = given !== undefined && given !== "" ? Number.parseInt(given, 10) >>> 0 : tableSeed >>> 0;
  console.log(`[   SEED   ] MIROVAN_TEST_SEED=${seed}`);
  let state = seed;
  const next = () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let x = state;
    x = Math.imul(x ^ (x >>> 15), x | 1);
    x ^= x + Math.imul(x ^ (x >>> 7), x | 61);
    return ((x ^ (x >>> 14)) >>> 0) / 4294967296;
  };
  return { seed, next, below: (n: number) => Math.floor(next() * n) };
}
