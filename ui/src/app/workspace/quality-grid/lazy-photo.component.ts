import { Component, DestroyRef, ElementRef, afterNextRender, effect, inject, input, signal, viewChild } from '@angular/core';
import { thumbnail } from './thumbnail';

/**
 * A photo drawn into a canvas at the size it is shown, once it comes near
 * the visible area. Only tile-sized pixels stay in memory, so a grid of
 * camera photos scrolls smoothly.
 */
@Component({
  selector: 'app-lazy-photo',
  template: `<canvas #canvas role="img" [attr.aria-label]="alt()" [class.ready]="drawn()"></canvas>`,
  styles: `
    :host { display: block; width: 100%; height: 100%; border-radius: inherit; }
    canvas { display: block; width: 100%; height: 100%; border-radius: inherit; visibility: hidden; }
    canvas.ready { visibility: visible; }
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
      if (await this.paint(src)) this.drawn.set(true);
    } catch (err) {
      this.drawnSrc = null;
      console.error(`Impossible d'afficher ${src}`, err);
    }
  }

  /** Draws the photo cropped to cover the box, at the box's pixel size; false when it changed meanwhile. */
  private async paint(src: string): Promise<boolean> {
    const ratio = window.devicePixelRatio || 1;
    const width = Math.max(1, Math.round(this.host.clientWidth * ratio));
    const height = Math.max(1, Math.round(this.host.clientHeight * ratio));
    const bitmap = await thumbnail(src, width, height);
    if (this.src() !== src) {
      bitmap.close();
      return false;
    }
    const canvas = this.canvas().nativeElement;
    canvas.width = width;
    canvas.height = height;
    // A canvas kept in main memory scrolls with the page instead of as a layer of its own.
    canvas.getContext('2d', { willReadFrequently: true })?.drawImage(bitmap, 0, 0);
    bitmap.close();
    return true;
  }
}
