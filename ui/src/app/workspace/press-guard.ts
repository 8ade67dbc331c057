/**
 * One press, one target. A button that acts on the current pupil and then
 * moves on (or changes what it reads) would take the second click of a
 * double click for a press on the next pupil. The guard ignores a press that
 * comes within a double-click interval after the button's target changed by
 * itself (its own action, a filed photo, the automatic move), and any press
 * while the previous action still runs. A target that the photographer's own
 * move brought is one they chose to act on: a press on it acts at once.
 */
export class PressGuard<T> {
  private running = false;
  /** The target as the guard last saw it. */
  private seen: T | undefined;
  private changedAt = Number.NEGATIVE_INFINITY;

  constructor(
    private readonly target: () => T,
    private readonly intervalMs: number,
    private readonly now: () => number = () => performance.now(),
  ) {}

  /** Looks at the target again; a change that no move of the photographer's brought happened by itself. */
  notice(): void {
    const target = this.target();
    if (target === this.seen) return;
    this.seen = target;
    this.changedAt = this.now();
  }

  /**
   * Runs a move the photographer made. Whatever target it brings is theirs,
   * whether the guard noticed the change while the move ran or only after.
   */
  async byHand(move: () => Promise<void>): Promise<void> {
    const since = this.now();
    const before = this.target();
    await move();
    const after = this.target();
    if (after === before) return;
    this.seen = after;
    if (this.changedAt >= since) this.changedAt = Number.NEGATIVE_INFINITY;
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
