import { describe, expect, it } from 'vitest';
import { PressGuard } from './press-guard';

describe('PressGuard', () => {
  function setUp() {
    let now = 10_000;
    const guard = new PressGuard(500, () => now);
    const ran: string[] = [];
    return {
      guard,
      ran,
      at: (ms: number) => (now = ms),
      press: (name: string) =>
        guard.press(async () => {
          ran.push(name);
        }),
    };
  }

  it.each([
    ['a press long after the last change', 10_000, true],
    ['the second click of a double click, 120 ms after the change', 10_120, false],
    ['a press one millisecond short of the interval', 10_499, false],
    ['a press once the interval has passed', 10_500, true],
  ])('%s', async (_, pressAt, runs) => {
    const t = setUp();
    t.at(9_000);
    await t.press('first');
    t.at(10_000);
    t.guard.targetChanged();
    t.at(pressAt === 10_000 ? 20_000 : pressAt);
    expect(await t.press('second')).toBe(runs);
    expect(t.ran).toEqual(runs ? ['first', 'second'] : ['first']);
  });

  it('runs a first press that comes before any change', async () => {
    const t = setUp();
    expect(await t.press('one')).toBe(true);
  });

  it('refuses a press while the previous action still runs, and takes one after it ends', async () => {
    const t = setUp();
    let finish: () => void = () => undefined;
    const first = t.guard.press(() => new Promise<void>((resolve) => (finish = resolve)));
    t.at(30_000);
    expect(await t.press('during')).toBe(false);
    finish();
    expect(await first).toBe(true);
    expect(await t.press('after')).toBe(true);
    expect(t.ran).toEqual(['after']);
  });

  it('takes presses again after an action that failed', async () => {
    const t = setUp();
    await expect(t.guard.press(() => Promise.reject(new Error('refusé')))).rejects.toThrow('refusé');
    expect(await t.press('next')).toBe(true);
  });
});
