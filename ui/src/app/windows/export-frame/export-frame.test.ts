import { describe, expect, it } from 'vitest';
import { revealScrollTop } from './export-frame.component';

describe('revealScrollTop', () => {
  it.each([
    ['an outcome below the fold: its end comes to the bottom', 500, 700, 300, 400],
    ['an outcome taller than the region: its start comes to the top', 500, 900, 300, 500],
    ['an outcome already in view near the top: nothing to scroll', 20, 120, 300, 0],
  ])('%s', (_, top, bottom, viewport, scrollTop) => {
    expect(revealScrollTop(top, bottom, viewport)).toBe(scrollTop);
  });
});
