/** A photo reduced to `width` × `height` pixels, cropped to cover that box. */
export interface ThumbnailRequest {
  id: number;
  src: string;
  width: number;
  height: number;
}

export type ThumbnailReply = { id: number; bitmap: ImageBitmap } | { id: number; error: string };

/** The centred part of a `w` × `h` image that has the box's proportions. */
export function coverCrop(w: number, h: number, boxW: number, boxH: number) {
  const scale = Math.max(boxW / w, boxH / h);
  const sw = boxW / scale;
  const sh = boxH / scale;
  return { sx: (w - sw) / 2, sy: (h - sh) / 2, sw, sh };
}

let worker: Worker | null | undefined;
let nextId = 0;
const pending = new Map<number, { resolve: (b: ImageBitmap) => void; reject: (e: unknown) => void }>();

function thumbnailWorker(): Worker | null {
  if (worker !== undefined) return worker;
  try {
    worker = new Worker(new URL('./thumbnail.worker', import.meta.url), { type: 'module' });
    worker.onmessage = ({ data }: MessageEvent<ThumbnailReply>) => {
      const job = pending.get(data.id);
      pending.delete(data.id);
      if ('bitmap' in data) job?.resolve(data.bitmap);
      else job?.reject(data.error);
    };
  } catch {
    worker = null;
  }
  return worker;
}

async function onMainThread(src: string, width: number, height: number): Promise<ImageBitmap> {
  const image = new Image();
  image.crossOrigin = 'anonymous';
  image.decoding = 'async';
  image.src = src;
  await image.decode();
  const crop = coverCrop(image.naturalWidth, image.naturalHeight, width, height);
  const bitmap = await createImageBitmap(image, crop.sx, crop.sy, crop.sw, crop.sh, {
    resizeWidth: width,
    resizeHeight: height,
    resizeQuality: 'high',
  });
  image.src = '';
  return bitmap;
}

/** At most this many full-size photos are being decoded at once, which bounds the memory they take. */
const MAX_DECODING = 2;
let decoding = 0;
const waiting: (() => void)[] = [];

/**
 * The photo at `src` as a bitmap of the given size, decoded off the page's
 * thread where a worker can be started, else on it.
 */
export async function thumbnail(src: string, width: number, height: number): Promise<ImageBitmap> {
  if (decoding >= MAX_DECODING) await new Promise<void>((resolve) => waiting.push(resolve));
  decoding++;
  try {
    return await reduce(src, width, height);
  } finally {
    decoding--;
    waiting.shift()?.();
  }
}

function reduce(src: string, width: number, height: number): Promise<ImageBitmap> {
  const w = thumbnailWorker();
  if (!w) return onMainThread(src, width, height);
  const id = ++nextId;
  return new Promise<ImageBitmap>((resolve, reject) => {
    pending.set(id, { resolve, reject });
    w.postMessage({ id, src, width, height } satisfies ThumbnailRequest);
  });
}
