import { describe, expect, it, vi } from 'vitest';
import { Bridge, UnlistenFn } from './bridge';
import { eventStream } from './event-stream';

/** A bridge whose registrations complete only when the test says so. */
function slowBridge() {
  const pending: { handler: (payload: unknown) => void; done: (fn: UnlistenFn) => void }[] = [];
  const removed = vi.fn();
  const bridge = {
    listen: (_event: string, handler: (payload: unknown) => void) =>
      new Promise<UnlistenFn>((done) => pending.push({ handler, done })),
  } as unknown as Bridge;
  const complete = async (i: number) => {
    pending[i].done(() => removed(i));
    await Promise.resolve();
  };
  return { bridge, pending, removed, complete };
}

describe('eventStream', () => {
  it('registers on subscription and removes the listener on unsubscription, late registrations included', async () => {
    const { bridge, pending, removed, complete } = slowBridge();
    const stream = eventStream<number>(bridge, 'e');
    const seen: number[] = [];

    const kept = stream.subscribe((n) => seen.push(n));
    const early = stream.subscribe(() => undefined);
    expect(pending).toHaveLength(2);

    early.unsubscribe();
    expect(removed).not.toHaveBeenCalled();
    await complete(1);
    expect(removed.mock.calls).toEqual([[1]]);

    await complete(0);
    pending[0].handler(1);
    pending[0].handler(2);
    expect(seen).toEqual([1, 2]);
    expect(removed.mock.calls).toEqual([[1]]);
    kept.unsubscribe();
    expect(removed.mock.calls).toEqual([[1], [0]]);
  });
});
