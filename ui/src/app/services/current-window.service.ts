import { Injectable, inject } from '@angular/core';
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

  /** Keeps the window and its page alive: a close request only hides it. */
  hideOnClose(): void {
    this.onCloseRequested(() => void this.hide().catch((err) => console.error(err))).catch((err) =>
      console.error(err),
    );
  }
}
