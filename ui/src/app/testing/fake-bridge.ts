import { Bridge, ShellTransport, setActiveBridge } from '../bridge';

export interface ShellRequest {
  op: string;
  [field: string]: unknown;
}

type CommandHandler = (args: Record<string, unknown>) => unknown;

/**
 * A stand-in for the GTK shell behind a real `Bridge`: it records every
 * request, answers commands from handlers the test sets, keeps a set of
 * window labels, answers dialogs from queues, and delivers emitted events
 * back to this page as the shell does (a task later).
 *
 *   const shell = installFakeBridge();      // before TestBed creates services
 *   shell.onCommand('open_shoot', (a) => ({ nom: 'X', folder: a['folder'] }));
 *   shell.failCommand('save_settings', 'refusé');
 *   shell.fire('capture-event', {...});    // an event from the core / another window
 *   await shell.settle();                  // let replies and events arrive
 */
export class FakeBridge implements ShellTransport {
  readonly bridge = new Bridge(this);
  /** Every request, in order, as the shell received it. */
  readonly requests: ShellRequest[] = [];
  /** The label of the window this page runs in. */
  label: string | null = 'main';
  /** Labels of the windows that exist. */
  readonly windows = new Set<string>(['main']);
  /** Answers of the next open dialogs (path or null); null once empty. */
  readonly dialogAnswers: (string | null)[] = [];
  /** Answers of the next Yes/No dialogs; false once empty. */
  readonly confirmAnswers: boolean[] = [];
  /** Answers of the next context menus (index or null); null once empty. */
  readonly contextMenuAnswers: (number | null)[] = [];
  /** When false, emitted events are recorded but not delivered back. */
  deliverEmits = true;

  private readonly commands = new Map<string, CommandHandler>();
  private readonly failingOps = new Map<string, string>();
  private receiver: ((event: string, payloadJson: string) => void) | null = null;

  // --- set-up -------------------------------------------------------------

  onCommand(name: string, handler: CommandHandler | unknown): this {
    this.commands.set(name, typeof handler === 'function' ? (handler as CommandHandler) : () => handler);
    return this;
  }

  failCommand(name: string, text: string): this {
    return this.onCommand(name, () => {
      throw text;
    });
  }

  /** Makes a shell operation ("window.create", "dialog.open", ...) fail with `text`. */
  failOp(op: string, text: string): this {
    this.failingOps.set(op, text);
    return this;
  }

  // --- inspection ---------------------------------------------------------

  /** Requests of one operation. */
  ops(op: string): ShellRequest[] {
    return this.requests.filter((r) => r.op === op);
  }

  /** Arguments of each call of a command, in order. */
  invocations(cmd: string): Record<string, unknown>[] {
    return this.ops('invoke')
      .filter((r) => r['cmd'] === cmd)
      .map((r) => r['args'] as Record<string, unknown>);
  }

  /** Payloads emitted for an event, in order. */
  emitted(event: string): unknown[] {
    return this.ops('emit')
      .filter((r) => r['event'] === event)
      .map((r) => r['payload']);
  }

  // --- driving --------------------------------------------------------------

  /** Delivers an event to this page now, as from the core or another window. */
  fire(event: string, payload: unknown): void {
    this.receiver?.(event, JSON.stringify(payload));
  }

  /** Lets pending replies, events and their follow-ups run. */
  async settle(rounds = 5): Promise<void> {
    for (let i = 0; i < rounds; i++) await new Promise((resolve) => setTimeout(resolve, 0));
  }

  // --- ShellTransport -------------------------------------------------------

  subscribe(receiver: (event: string, payloadJson: string) => void): void {
    this.receiver = receiver;
  }

  windowLabel(): string | null {
    return this.label;
  }

  async post(text: string): Promise<string> {
    const request = JSON.parse(text) as ShellRequest;
    this.requests.push(request);
    const failure = this.failingOps.get(request.op);
    if (failure !== undefined) throw new Error(failure);
    const reply = await this.answer(request);
    return JSON.stringify(reply === undefined ? null : reply);
  }

  private async answer(r: ShellRequest): Promise<unknown> {
    const label = (r['label'] as string | undefined) ?? 'main';
    switch (r.op) {
      case 'invoke': {
        const handler = this.commands.get(r['cmd'] as string);
        if (!handler) throw new Error(`Command ${r['cmd']} not found`);
        try {
          return await handler((r['args'] ?? {}) as Record<string, unknown>);
        } catch (err) {
          throw err instanceof Error ? err : new Error(String(err));
        }
      }
      case 'emit':
        if (this.deliverEmits) {
          const payload = JSON.stringify(r['payload'] ?? null);
          setTimeout(() => this.receiver?.(r['event'] as string, payload), 0);
        }
        return null;
      case 'window.create':
        if (this.windows.has(label)) throw new Error(`a window labelled ${label} already exists`);
        this.windows.add(label);
        return null;
      case 'window.exists':
        return this.windows.has(label);
      case 'window.close':
      case 'window.destroy':
        this.windows.delete(label);
        return null;
      case 'dialog.open':
        return this.dialogAnswers.length ? this.dialogAnswers.shift() : null;
      case 'dialog.confirm':
        return this.confirmAnswers.length ? this.confirmAnswers.shift() : false;
      case 'menu.context':
        return this.contextMenuAnswers.length ? this.contextMenuAnswers.shift() : null;
      case 'path.resource':
        return '/resources/' + String(r['name']);
      default:
        return null;
    }
  }
}

/** Makes a fresh fake shell the page's bridge; call it before TestBed builds services. */
export function installFakeBridge(): FakeBridge {
  const fake = new FakeBridge();
  setActiveBridge(fake.bridge);
  return fake;
}

/** Puts the real bridge back. */
export function uninstallFakeBridge(): void {
  setActiveBridge(null);
}
