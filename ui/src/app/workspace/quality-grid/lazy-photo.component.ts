import { Component, DestroyRef, ElementRef, afterNextRender, effect, inject, input, signal, viewChild } from '@angular/core';

/**
 * A photo drawn into a canvas at the size it is shown, once it comes near
 * the visible area. The decoded full-size image is dropped right after, so a
 * grid of camera photos holds only tile-sized pixels and scrolls smoothly.
 */
@Component({
  selector: 'app-lazy-photo',
  template: `<canvas #canvas role="img" [attr.aria-label]="alt()" [class.ready]="drawn()"></canvas>`,
  styles: `
    :host { display: block; width: 100%; height: 100%; }
    canvas { display: block; width: 100%; height: 100%; opacity: 0; transition: opacity 120ms; }
    canvas.ready { opacity: 1; }
  `,
})
export class LazyPhotoComponent {
  readonly src = input.required<string>();
  readonly alt = input('');
  readonly drawn = signal(false);

  private readonly host: HTMLElement = inject(ElementRef).nativeElement;
  private readonly canvas = viewChild.required<ElementRef<HTMLCanvasElement>>('canvas');
  private readonly visible = signal(false);
  private drawnSrc: string | null = null;

  constructor() {
    const destroyRef = inject(DestroyRef);
    afterNextRender(() => {
      if (typeof IntersectionObserver === 'undefined') return;
      const observer = new IntersectionObserver(
        (entries) => this.visible.set(entries.some((e) => e.isIntersecting)),
        { rootMargin: '300px 0px' },
      );
      observer.observe(this.host);
      destroyRef.onDestroy(() => observer.disconnect());
    });
    effect(() => {
      const src = this.src();
      if (this.visible() && src !== this.drawnSrc) void this.draw(src);
    });
  }

  private async draw(src: string): Promise<void> {
    this.drawnSrc = src;
    try {
      const image = await decodeQueue.run(() => decode(src));
      if (this.src() !== src) return;
      const canvas = this.canvas().nativeElement;
      const ratio = window.devicePixelRatio || 1;
      const width = Math.max(1, Math.round(this.host.clientWidth * ratio));
      const height = Math.max(1, Math.round(this.host.clientHeight * ratio));
      canvas.width = width;
      canvas.height = height;
      const context = canvas.getContext('2d');
      if (!context) return;
      // Cover the box: crop the longer side around the centre.
      const scale = Math.max(width / image.naturalWidth, height / image.naturalHeight);
      const sw = width / scale;
      const sh = height / scale;
      context.imageSmoothingQuality = 'high';
      context.drawImage(image, (image.naturalWidth - sw) / 2, (image.naturalHeight - sh) / 2, sw, sh, 0, 0, width, height);
      image.src = '';
      this.drawn.set(true);
    } catch (err) {
      this.drawnSrc = null;
      console.error(`Impossible d'afficher ${src}`, err);
    }
  }
}

async function decode(src: string): Promise<HTMLImageElement> {
  const image = new Image();
  image.decoding = 'async';
  image.src = src;
  await image.decode();
  return image;
}

/** At most two full-size photos are decoded at once. */
class Queue {
  private running = 0;
  private readonly waiting: (() => void)[] = [];
  constructor(private readonly limit: number) {}

  async run<T>(task: () => Promise<T>): Promise<T> {
    if (this.running >= this.limit) await new Promise<void>((resolve) => this.waiting.push(resolve));
    this.running++;
    try {
      return await task();
    } finally {
      this.running--;
      this.waiting.shift()?.();
    }
  }
}

const decodeQueue = new Queue(2);
