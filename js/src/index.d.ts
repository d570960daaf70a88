// Types of the quelmarn package (src/index.js).

/** A point was converted. */
export declare const CONVERTED: 0;
/** No sub-grid covers the point, or the grid gives no shift there. */
export declare const OUTSIDE: 1;
/** A coordinate is not finite, or the latitude lies beyond +-90 degrees. */
export declare const INVALID: 2;

export type Status = typeof CONVERTED | typeof OUTSIDE | typeof INVALID;

/** The datum pair a grid shifts between unless told otherwise: "NAD27" and "NAD83" (the C
 * library's QUELMARN_SOURCE_DATUM and QUELMARN_TARGET_DATUM). */
export declare const SOURCE_DATUM: string;
export declare const TARGET_DATUM: string;

/** Degrees, longitude positive east: a Float64Array or any array of numbers. */
export type Coordinates = Float64Array | ArrayLike<number>;

export interface OpenOptions {
  /** The datum the file must shift from (its SYSTEM_F): "NAD27" by default, null for the file's own. */
  from?: string | null;
  /** The datum the file must shift to (its SYSTEM_T): "NAD83" by default, null for the file's own. */
  to?: string | null;
  /** Leave a point that is not converted as it was given, instead of NaN. */
  keepUnconverted?: boolean;
  /** Convert a longitude beyond +-180 degrees as its equivalent within, and write the result there. */
  wrapLongitude?: boolean;
  /** The file's name, as info() reports it. */
  name?: string;
}

export interface ConvertOptions {
  /** As OpenOptions.keepUnconverted, for this call. */
  keepUnconverted?: boolean;
}

export interface Converted {
  lon: Float64Array;
  lat: Float64Array;
  /** One Status per point. */
  status: Uint8Array;
}

export interface BoundsDegrees {
  south: number;
  north: number;
  west: number;
  east: number;
}

export interface SubgridInfo {
  index: number;
  SUB_NAME: string;
  PARENT: string;
  CREATED?: string;
  UPDATED?: string;
  /** Bounds and increments as stored: arc-seconds, longitude positive west. */
  S_LAT: number;
  N_LAT: number;
  E_LONG: number;
  W_LONG: number;
  LAT_INC: number;
  LONG_INC: number;
  GS_COUNT: number;
  bounds_deg: BoundsDegrees;
  rows?: number | null;
  columns?: number | null;
  nodes_implied?: number | null;
  header_record?: number;
  first_node?: number;
  /** Nesting level from the top (0); null for a sub-grid the search never reaches. */
  depth: number | null;
  parent_index: number | null;
  children: number[];
}

/** The document `quelmarn info --json` prints for the file. */
export interface GridInfo {
  file: string;
  size: number | null;
  overview?: {
    NUM_OREC: number;
    NUM_SREC: number;
    NUM_FILE: number;
    GS_TYPE: string;
    VERSION: string;
    SYSTEM_F: string;
    SYSTEM_T: string;
    MAJOR_F: number;
    MINOR_F: number;
    MAJOR_T: number;
    MINOR_T: number;
  };
  coverage_deg?: BoundsDegrees;
  subgrids: SubgridInfo[];
  module: { loads: boolean; reason: string | null };
  warnings: { code: string; subgrid: number | null; message: string }[];
}

export declare class Grid {
  private constructor();
  /** SYSTEM_F as the file holds it. */
  readonly sourceDatum: string;
  /** SYSTEM_T as the file holds it. */
  readonly targetDatum: string;
  readonly subgridCount: number;
  /** From the source datum to the target datum (NAD27 to NAD83). */
  forward(lon: Coordinates, lat: Coordinates, options?: ConvertOptions): Converted;
  /** From the target datum back to the source datum (NAD83 to NAD27). */
  reverse(lon: Coordinates, lat: Coordinates, options?: ConvertOptions): Converted;
  /** The sub-grid tree and warnings, as `quelmarn info --json`. */
  info(): GridInfo;
  /** Releases the grid; later calls throw. */
  close(): void;
}

/** An Error from openGrid for a grid it refuses: the message is the tool's reason. */
export interface GridError extends Error {
  /** The C library's result code (QUELMARN_E_*). */
  code: number;
}

/** Opens an NTv2 grid from its file's bytes; rejects with a GridError for a refused grid. */
export declare function openGrid(bytes: ArrayBuffer | ArrayBufferView, options?: OpenOptions): Promise<Grid>;

/** The library's version, "MAJOR.MINOR.PATCH". */
export declare function libraryVersion(): Promise<string>;
