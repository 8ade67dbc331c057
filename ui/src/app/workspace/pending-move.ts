/**
 * The one automatic move to the next pupil that may be waiting. Arming it
 * again replaces the earlier one, so the delay runs from the latest photo.
 */
export class PendingMove {
  private timer: ReturnType<typeof setTimeout> | null = null;

  get pending(): boolean {
    return this.timer !== null;
  }

  arm(delayMs: number, move: () => void): void {
    this.cancel();
    this.timer = setTimeout(() => {
      this.timer = null;
      move();
    }, delayMs);
  }

  cancel(): void {
    if (this.timer === null) return;
    clearTimeout(this.timer);
    this.timer = null;
  }
}
