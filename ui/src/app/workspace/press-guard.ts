/**
 * One press, one target. A button that acts on the current pupil and then
 * moves on (or changes what it reads) would take the second click of a
 * double click for a press on the next pupil. The guard ignores a press that
 * comes within a double-click interval after the button's target changed,
 * and any press while the previous action still runs.
 */
export class PressGuard {
  private running = false;
  private changedAt = Number.NEGATIVE_INFINITY;

  constructor(
    private readonly intervalMs: number,
    private readonly now: () => number = () => performance.now(),
  ) {}

  /** The button now acts on another pupil, or on the same one in another way. */
  targetChanged(): void {
    this.changedAt = this.now();
  }

  /** Runs the action unless the press is refused; resolves with whether it ran. */
  async press(action: () => Promise<void>): Promise<boolean> {
    if (this.running || this.now() - this.changedAt < this.intervalMs) return false;
    this.running = true;
    try {
      await action();
    } finally {
      this.running = false;
    }
    return true;
  }
}
