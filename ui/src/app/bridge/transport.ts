/**
 * The raw channel to the GTK shell: one script message handler with reply,
 * and a dispatch function through which the shell pushes events.
 */
export interface ShellTransport {
  /** Sends a JSON request; resolves with the reply's JSON text, rejects with the failure. */
  post(request: string): Promise<string>;
  /** Registers the one receiver of every event; the shell replays what it queued before. */
  subscribe(receiver: (event: string, payloadJson: string) => void): void;
  /** The label of the window that runs this page, or null outside the shell. */
  windowLabel?(): string | null;
}

interface WebkitHost {
  webkit?: { messageHandlers?: { velmora?: { postMessage(text: string): Promise<unknown> } } };
  __velmoraSubscribe?: (receiver: (event: string, payloadJson: string) => void) => void;
  __velmoraLabel?: unknown;
}

/** The transport of a page running inside the shell's web view. */
export class WebkitTransport implements ShellTransport {
  constructor(private readonly host: WebkitHost = globalThis as unknown as WebkitHost) {}

  post(request: string): Promise<string> {
    const handler = this.host.webkit?.messageHandlers?.velmora;
    if (!handler) {
      return Promise.reject(new Error('Velmora shell bridge unavailable'));
    }
    return handler.postMessage(request).then((reply) => reply as string);
  }

  subscribe(receiver: (event: string, payloadJson: string) => void): void {
    // Outside the shell (a plain browser) there are simply no events.
    this.host.__velmoraSubscribe?.(receiver);
  }

  windowLabel(): string | null {
    const label = this.host.__velmoraLabel;
    return typeof label === 'string' ? label : null;
  }
}
