import { describe, expect, it } from 'vitest';
import { PressGuard } from './press-guard';

describe('PressGuard', () => {
  function setUp() {
    let now = 0;
    let target = 'Bruno';
    const guard = new PressGuard(() => target, 500, () => now);
    guard.notice(); // the screen loaded
    const ran: string[] = [];
    const t = {
      guard,
      ran,
      at: (ms: number) => (now = ms),
      /** The target changes by itself: a filed photo, the automatic move. */
      itself: (to: string) => {
        target = to;
        guard.notice();
      },
      /** The photographer's own move; the guard notices the change while it runs, or only after. */
      byHand: async (to: string, noticed: 'during' | 'after') => {
        await guard.byHand(async () => {
          target = to;
          if (noticed === 'during') guard.notice();
        });
        guard.notice();
      },
      press: (name: string) =>
        guard.press(async () => {
          ran.push(name);
        }),
    };
    return t;
  }
  type Setup = ReturnType<typeof setUp>;

  // Each case starts at 10 s, well past the screen's loading, and presses at `pressAt`.
  it.each<[string, (t: Setup) => unknown, number, boolean]>([
    ['a press long after a change by itself', (t) => t.itself('Alice'), 20_000, true],
    ['the second click of a double click, 120 ms after a change by itself', (t) => t.itself('Alice'), 10_120, false],
    ['a press one millisecond short of the interval', (t) => t.itself('Alice'), 10_499, false],
    ['a press once the interval has passed', (t) => t.itself('Alice'), 10_500, true],
    [
      'the second click, after the first one acted and moved on by itself',
      async (t) => {
        await t.guard.press(async () => t.itself('Alice'));
        t.at(10_090);
      },
      10_090,
      false,
    ],
    ["a press 300 ms after the photographer's move, noticed while it ran", (t) => t.byHand('Alice', 'during'), 10_300, true],
    ["a press 300 ms after the photographer's move, noticed once it ended", (t) => t.byHand('Alice', 'after'), 10_300, true],
    [
      "a change by itself after the photographer's move",
      async (t) => {
        await t.byHand('Alice', 'after');
        t.at(10_200);
        t.itself('Chloé');
      },
      10_300,
      false,
    ],
    [
      "a move of the photographer's that changed nothing, after a change by itself",
      async (t) => {
        t.itself('Alice');
        t.at(10_100);
        await t.byHand('Alice', 'after');
      },
      10_300,
      false,
    ],
    [
      "a change by itself while the photographer's move ran, which then brought its own target",
      (t) =>
        t.guard.byHand(async () => {
          t.itself('Alice');
          t.itself('Chloé');
        }),
      10_300,
      true,
    ],
  ])('%s', async (_, before, pressAt, runs) => {
    const t = setUp();
    t.at(10_000);
    await before(t);
    t.at(pressAt);
    const earlier = [...t.ran];
    expect(await t.press('second')).toBe(runs);
    expect(t.ran).toEqual(runs ? [...earlier, 'second'] : earlier);
  });

  it('runs a first press that comes before any change', async () => {
    const t = setUp();
    t.at(20_000);
    expect(await t.press('one')).toBe(true);
  });

  it('refuses a press while the previous action still runs, and takes one after it ends', async () => {
    const t = setUp();
    t.at(30_000);
    let finish: () => void = () => undefined;
    const first = t.guard.press(() => new Promise<void>((resolve) => (finish = resolve)));
    expect(await t.press('during')).toBe(false);
    finish();
    expect(await first).toBe(true);
    expect(await t.press('after')).toBe(true);
    expect(t.ran).toEqual(['after']);
  });

  it('takes presses again after an action that failed', async () => {
    const t = setUp();
    t.at(30_000);
    await expect(t.guard.press(() => Promise.reject(new Error('refusé')))).rejects.toThrow('refusé');
    expect(await t.press('next')).toBe(true);
  });
});
