import { DestroyRef, Injectable, inject } from '@angular/core';
import { Bridge, UnlistenFn } from '../bridge';

/** The window that runs this page. */
@Injectable({ providedIn: 'root' })
export class CurrentWindowService {
  private readonly bridge = inject(Bridge);

  hide(): Promise<void> {
    return this.bridge.hideWindow();
  }

  center(): Promise<void> {
    return this.bridge.centerWindow();
  }

  /** Refuses the window's close requests and runs `handler` instead. */
  onCloseRequested(handler: () => void): Promise<UnlistenFn> {
    return this.bridge.onCloseRequested(handler);
  }

  /**
   * Keeps the window and its page alive: a close request only hides it, and
   * only while `allowed` says so; otherwise the request is dropped.
   * With `until`, the listener goes away when that screen is destroyed,
   * also when the destruction comes before the listener is in place.
   */
  hideOnClose(until?: DestroyRef, allowed: () => boolean = () => true): void {
    let destroyed = false;
    let unlisten: UnlistenFn | null = null;
    until?.onDestroy(() => {
      destroyed = true;
      unlisten?.();
    });
    const onRequest = () => {
      if (allowed()) void this.hide().catch((err) => console.error(err));
    };
    this.onCloseRequested(onRequest).then(
      (fn) => {
        if (destroyed) fn();
        else unlisten = fn;
      },
      (err) => console.error(err),
    );
  }
}
