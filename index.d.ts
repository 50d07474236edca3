/// <reference types="node" />

// Paths are UTF-8, and a relative one is resolved when it is given. A *name* is relative to the directory's folder, and
// has no "..". Times are milliseconds since 1970-01-01 UTC. Settings travel as JSON text, of which docs/settings.md
// describes every key.
//
// An argument of the wrong type throws, and so does `undefined` for an optional one: leave it out instead. So does
// whatever else makes a synchronous method fail: malformed JSON, a source that doesn't exist, no GL context, an edit of
// a process file that is missing, unreadable or write-protected. An edit that throws has changed nothing in that file.
//
// A callback is called exactly once, with the object as `this`, and keeps Node alive until then. Methods without one
// block JavaScript, except `applyProcessFileProperties`; the README says for how long.
//
// All of that holds in a worker too, but not once it is being terminated, by `terminate()` or by its host's exit: Node
// then lets no method read its arguments, throw or call back, so a call returns as if it had succeeded, having done
// its work, a part of it or nothing, and a callback may never be called. There, an edit that doesn't throw may not
// have been saved. Finish the edits that must last, and see them answered, before the worker is terminated.
//
// Queued edits are saved however the host exits, unless a signal or `process.abort()` ends it. On Windows that takes an
// `exit` listener of ours: a host that removes it, or whose `uncaughtException` handler may throw, must call
// `shutdownQueues`, and wait for the callbacks that it still expects, before it exits.

/** Any other name gives the digital process. */
export type ProcessClass =
  | 'process.Digital'
  | 'process.ColorNegative.2023'
  | 'process.RA4'
  | 'process.BWNegative.2023'
  | 'process.VariableContrastBW';

/**
 * 0 exposure, 1 contrast, 2 brightness, 3 temperature or yellow filter, 4 tint or magenta filter, 6 denoising,
 * 7 sharpening, 8 scanning flare.
 */
export type FieldId = 0 | 1 | 2 | 3 | 4 | 6 | 7 | 8;

/** One picture of a folder. */
export interface DirectoryEntry {
  /** The process file's name; the source's, if that has none. */
  filename: string;
  /** Empty for a process file that has no source or can't be read. */
  sourceFilename: string;
  /** The last edit or export; for a source without a process file, its last write in whole seconds. */
  modificationTime: number;
  /** The source's last write when its process file was made, in whole seconds. */
  createTime: number;
}

/** A camera's calibration after the DNG colour tags. Each Buffer holds little-endian doubles, row by row. */
export interface ColorSpaceRecord {
  /** CIE 1931 (x, y) of the light for which the matrices hold. */
  illuminant: Buffer;
  /** Colour matrix, XYZ to camera: 4 rows of 3. */
  cm: Buffer;
  /** Camera calibration: 4 × 4. All zeros means that there is none. */
  cc: Buffer;
  /** Analog balance: 4 × 4. */
  ab: Buffer;
  /** Forward matrix, camera to XYZ: 3 rows of 4. */
  fm: Buffer;
}

export interface ImageFormat {
  /** The EXIF code, 1 to 8, that is still to be applied; 0 if a raw file gives none. JPEG pixels arrive upright. */
  orientation: number;
  /**
   * 0 XYZ, 1 Lab, 2 sRGB, 3 DisplayP3, 4 RAW, 5 GenericLogRGB, 6 sRGBLinear, 7 DisplayP3Linear.
   * JPEG and TIFF sources are 2, and still encoded; raw and OpenEXR sources are 4, linear in their records' primaries.
   */
  colorSpace: number;
  /** 0 RGB, 1 BGR. */
  pixelOrder: 0 | 1;
  colorSpaceRecords: ColorSpaceRecord[];
  /** The camera of a raw file, normalised to lower case and as it is to be shown; otherwise empty strings. */
  metadata: { make: string; model: string; displayMake: string; displayModel: string };
}

export interface Image {
  /** 0, like `cols`, if the load failed or was cancelled. */
  rows: number;
  cols: number;
  /** OpenCV's type code: depth + 8 × (channels − 1). */
  type: number;
  /** 3; 4 for OpenEXR. */
  channels: number;
  /** OpenCV's depth code: 7, half floats, unless the image is empty. */
  depth: number;
  /** Little-endian half floats with full scale 1; rows from the top, channels interleaved, no padding. */
  data: Buffer;
}

export interface Texture {
  format: ImageFormat;
  mat: Image;
}

/**
 * A folder of sources and their process files (.tvlp). Objects for the same folder share their state.
 *
 * Where a method takes the name of a process file, a source's name stands for that source's process file: if it has
 * several, the one of the earliest `createTime`, and of those the first by name, "a" before "a-2" before "a-10". As
 * `createTime` is the source's last write, files made for a source that hasn't changed since have the same, and their
 * names alone decide: once "a.tvlp" is reverted, "a.jpg" stands for "a-2.tvlp", until a new file for it takes the free
 * name "a.tvlp" and with it the source's name. A digital one is created if there is none, and one that is being made
 * is waited for. Call `reload` first, as only that shows which sources have one already. A process file that another
 * program has changed is read again when it is next used.
 */
export class ProcessFileDirectory {
  /** Makes the folder, but not its parents, if it is missing. Links in the path are followed here, and for good. */
  constructor(path: string);

  /** Reads the folder anew. While one thread reloads, another's reload waits for it, then reads the folder again. */
  reload(): void;

  /** Whether this program has edited, exported, created or reverted a process file since the last call. */
  hasChanged(): boolean;

  /**
   * By `createTime`, and then by name as above. Empty until the first `reload`, except for files created since. Exports
   * are not listed.
   */
  listFiles(): DirectoryEntry[];

  getProcessFile(filename: string): DirectoryEntry;

  /**
   * The settings as JSON text; "null" if the file has none. What JSON can't carry shows as the nearest it can: a byte
   * string as {"bytes": [...], "subtype": null}, NaN and infinities as null, text that isn't UTF-8 with U+FFFD in its
   * place, an integer that no double holds (beyond 2 ** 53, or below -2 ** 63) as the nearest number. Where that is
   * given back unchanged, to `setProcessFileProperties` or `applyProcessFileProperties`, the stored value stays as it
   * is, and so does one that JavaScript has rounded.
   */
  getProcessFileProperties(filename: string): string;

  /** Replaces the settings as a whole, and saves. They may be nested 126 levels deep. */
  setProcessFileProperties(filename: string, propertiesJson: string): void;

  /**
   * Lays the settings over each file's own, optionally adjusts automatically, and saves: in the background, in the order
   * of the calls for each file. `hasChanged` tells of progress; failures are only logged.
   * A source's name always makes a new process file, with automatic settings.
   */
  applyProcessFileProperties(filenames: string[], settingsJson: string, ...autoAdjust: [] | [boolean]): void;

  /**
   * Moves one field of each file, and saves. Nothing moves in a process that lacks the field; one that was refused
   * throws.
   * @param delta In steps of the field. For negatives, exposure and filters move the other way, so that a positive
   *   delta makes the print lighter in every process.
   */
  adjustProcessFileAdjustment(filenames: string[], fieldId: FieldId, delta: number): void;

  /**
   * Loads a source, undeveloped, for display. A new request cancels the one before it if that is of a raw file.
   * Two are decoded at a time, the newest first. For the developed picture, ask for the process file's thumbnail.
   * @param halfSize Decodes a raw file's mosaic at half its width and height. A linear DNG has none, and stays whole.
   */
  getImageTexture16F(filename: string, halfSize: boolean, callback: (this: this, texture: Texture) => void): void;

  /**
   * Develops the source at full size to sRGB, as the source's name plus ".jpg" or ".tiff". A file of that name, or a
   * link to one, is taken for an earlier export and replaced, all-or-nothing; the export gets 0 and the name is left as
   * it is where that is write-protected, a process file, a source that a process file uses in the output folder or a
   * folder below it (or in the sources' folder, where the output folder lies within it), a link that leads out of the
   * output folder, or anything but a file (a folder, a pipe, a socket, a device). The look comes right before the
   * rename and, on this host, no process file is made in those folders in between; another host's may be. Any number
   * may be asked for at once; each takes the settings as they are when its turn to render comes. Like an edit, it
   * moves the process file's `modificationTime` and sets `hasChanged`, but it saves nothing.
   * @param outputFolder Must exist.
   * @param format 2 for TIFF (LZW); any other number for JPEG (quality 95).
   * @param bitDepth 8, or for TIFF 16.
   * @param callback Gets 1 if the file was written, else 0.
   */
  exportImageFile(
    processFileName: string,
    outputFolder: string,
    format: number,
    bitDepth: 8 | 16,
    callback: (this: this, written: 0 | 1) => void,
  ): void;

  /** Makes a process file for a source, a further one if it has one, with exposure and colour balance found for it. */
  makeProcessFileWithAutoSettings(filename: string, processClass: ProcessClass): void;

  /** Mirrors the picture as it is seen, and saves. */
  flipHorizontally(filename: string): void;
  /** Turns the picture by a quarter, and saves. */
  rotateClockwise(filename: string): void;
  /** Turns the picture by a quarter, and saves. */
  rotateCounterClockwise(filename: string): void;

  /**
   * Deletes process files, with any edits still queued for them. Sources, and their names, are left alone, and so is
   * whatever has a process file's name but is no file of the folder (a folder, a pipe, a link that leads out or
   * nowhere), with a line; the other names are reverted all the same. Such things aren't listed either.
   */
  revertFiles(filenames: string[]): void;

  /**
   * Lays the settings over the file's own, adjusts automatically and answers the resulting settings: what neither
   * sets is answered as `getProcessFileProperties` shows it. They reach the disk only with the file's next saved edit.
   * Until then they are used, but go when the file leaves the cache of the 64 last used (a `reload` uses all) or
   * changes on disk: to keep them, pass them to `setProcessFileProperties`.
   * @param flag Has no effect.
   */
  applyAutoSettingsWithoutSaving(filename: string, settingsJson: string, ...flag: [] | [boolean]): string;

  /** Waits for the queued edits, then frees the workers and the GPU. Exports go on, and later calls work. */
  shutdownQueues(): void;
}

/** JPEG thumbnails of sources and of developed process files, kept in a SQLite file. */
export class ThumbnailCache {
  /** The file is opened, or made, in the background. */
  constructor(databasePath: string);

  /** Paths under the root are stored without it, so that the root can move and keep its thumbnails. */
  setRootPath(path: string): void;

  /**
   * @param longSide In pixels. The nearest of 128, 256, 512 and 1024 answers; a picture is never enlarged.
   * @param callback Gets a JPEG file, or an empty Buffer if none can be made.
   */
  getThumbnail(path: string, longSide: number, callback: (this: this, jpeg: Buffer) => void): void;
}

/** How a light source and a lens fall off towards the edges of the frame. */
export class FalloffProfile {
  /** Analyses a photograph of the bare light. The profile is empty if that won't load or has no bright centre. */
  constructor(imagePath: string);

  /** The brightness map, 32 pixels on its short side, white where it is brightest; an empty Buffer if there is none. */
  getJPEG(): Buffer;

  /** The profile as JSON text, to be stored as the "inputFalloff" of settings. */
  getJSON(): string;
}
