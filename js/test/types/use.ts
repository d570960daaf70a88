// Compiled by test/types.test.js with tsc --strict: the declarations
// (src/index.d.ts) describe the API as the README and docs use it.
import { CONVERTED, INVALID, OUTSIDE, libraryVersion, openGrid, type Converted, type GridInfo, type Status } from "quelmarn";

export async function use(bytes: Uint8Array, buffer: ArrayBuffer): Promise<string> {
  const grid = await openGrid(bytes, { from: "NAD27", to: null, keepUnconverted: true, wrapLongitude: true, name: "x.gsb" });
  await openGrid(buffer);
  const r: Converted = grid.forward(new Float64Array([-75.7]), [45.4], { keepUnconverted: false });
  const s: Status = r.status[0] === CONVERTED ? CONVERTED : r.status[0] === OUTSIDE ? OUTSIDE : INVALID;
  const back: Float64Array = grid.reverse(r.lon, r.lat).lat;
  const info: GridInfo = grid.info();
  const depth: number | null = info.subgrids[0].depth;
  const reason: string | null = info.module.reason;
  grid.close();
  return `${s} ${back.length} ${depth} ${reason} ${grid.sourceDatum} ${grid.subgridCount} ${await libraryVersion()}`;
}
