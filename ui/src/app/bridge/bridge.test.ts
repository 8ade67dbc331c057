import { afterEach, describe, expect, it, vi } from 'vitest';
import { Bridge } from './bridge';
import { WebkitTransport } from './transport';

describe('Bridge over the WebKit handler', () => {
  afterEach(() => vi.restoreAllMocks());

  function withHost(postMessage: (text: string) => Promise<unknown>) {
    let receiver: (event: string, payload: string) => void = () => undefined;
    const host = {
      webkit: { messageHandlers: { velmora: { postMessage } } },
      __velmoraSubscribe: (fn: typeof receiver) => (receiver = fn),
    };
    return { bridge: new Bridge(new WebkitTransport(host)), dispatch: (e: string, p: string) => receiver(e, p) };
  }

  it('sends one JSON request and parses the JSON reply text', async () => {
    const post = vi.fn(async () => '{"z":1,"a":[true,null]}');
    const { bridge } = withHost(post);
    const reply = await bridge.invoke<Record<string, unknown>>('get_settings');
    expect(post).toHaveBeenCalledWith('{"op":"invoke","cmd":"get_settings","args":{}}');
    expect(Object.keys(reply)).toEqual(['z', 'a']);
  });

  it('turns a rejected Error into its plain message', async () => {
    const { bridge } = withHost(async () => {
      throw new Error('Aucun shoot ouvert.');
    });
    await expect(bridge.invoke('list_classes')).rejects.toBe('Aucun shoot ouvert.');
  });

  it('rejects with a text outside the shell', async () => {
    const bridge = new Bridge(new WebkitTransport({}));
    await expect(bridge.invoke('x')).rejects.toBe('Velmora shell bridge unavailable');
  });

  it('delivers events to each listener until it unlistens, a failing listener aside', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const { bridge, dispatch } = withHost(async () => 'null');
    const seen: unknown[] = [];
    await bridge.listen('e', () => {
      throw new Error('boom');
    });
    const unlisten = await bridge.listen('e', (p) => seen.push(p));
    dispatch('e', '{"n":1}');
    dispatch('other', '{"n":9}');
    unlisten();
    dispatch('e', '{"n":2}');
    expect(seen).toEqual([{ n: 1 }]);
  });
});
