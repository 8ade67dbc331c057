/// <reference lib="webworker" />
import { ThumbnailRequest, ThumbnailReply, coverCrop } from './thumbnail';

// Decoding a camera photo takes long enough to stall scrolling, so it happens
// here: the page gets back a bitmap of the tile's size only.
addEventListener('message', async ({ data }: MessageEvent<ThumbnailRequest>) => {
  const { id, src, width, height } = data;
  try {
    const response = await fetch(src);
    if (!response.ok) throw new Error(`${response.status} ${response.statusText}`);
    const full = await createImageBitmap(await response.blob());
    const crop = coverCrop(full.width, full.height, width, height);
    const bitmap = await createImageBitmap(full, crop.sx, crop.sy, crop.sw, crop.sh, {
      resizeWidth: width,
      resizeHeight: height,
      resizeQuality: 'high',
    });
    full.close();
    postMessage({ id, bitmap } satisfies ThumbnailReply, [bitmap]);
  } catch (err) {
    postMessage({ id, error: String(err) } satisfies ThumbnailReply);
  }
});
