import { DestroyRef, inject, signal } from '@angular/core';
import { failureText } from '../../bridge';
import { CurrentWindowService } from '../../services/current-window.service';

/**
 * What an export window knows about its export: whether one runs, and the
 * summary or failure text of the last one. Closing the window, by its
 * button or by the window system, only hides it, and does nothing at all
 * while an export runs: the window must stay while the core works. Create
 * it while the window's root is being built.
 */
export class ExportSession<S> {
  private readonly window = inject(CurrentWindowService);

  readonly busy = signal(false);
  readonly summary = signal<S | null>(null);
  readonly error = signal<string | null>(null);

  constructor() {
    // A close request during the export is dropped, not kept for later.
    this.window.hideOnClose(inject(DestroyRef), () => !this.busy());
  }

  /** Runs one export; its summary or failure text replaces the previous one. */
  async run(work: () => Promise<S>): Promise<void> {
    this.busy.set(true);
    this.error.set(null);
    this.summary.set(null);
    try {
      this.summary.set(await work());
    } catch (err) {
      this.error.set(failureText(err));
    } finally {
      this.busy.set(false);
    }
  }

  /** Hides the window unless an export runs. */
  async close(): Promise<void> {
    if (this.busy()) return;
    await this.window.hide().catch((err) => console.error(err));
  }
}
