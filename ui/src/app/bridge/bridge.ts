import { Injectable } from '@angular/core';
import { ShellTransport, WebkitTransport } from './transport';

export type UnlistenFn = () => void;

export interface WindowCreateOptions {
  label: string;
  /** Address relative to the bundle root, e.g. "/#settings-window". */
  url: string;
  title: string;
  width: number;
  height: number;
}

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  directory: boolean;
  title?: string;
  filters?: DialogFilter[];
}

export type AppMenuEntry = { id: string; text: string; accelerator?: string } | { separator: true };

export interface AppSubmenu {
  id: string;
  label: string;
  items: AppMenuEntry[];
}

/** The logging facade's numbering. */
export const LogLevel = { trace: 1, debug: 2, info: 3, warn: 4, error: 5 } as const;
export type LogLevelName = keyof typeof LogLevel;

/** Events the shell itself sends to the page. */
export const SHELL_EVENT_MENU = 'velmora://menu';
export const SHELL_EVENT_CLOSE_REQUESTED = 'velmora://close-requested';

/** Failures cross the bridge as plain strings, the text screens show. */
export function failureText(err: unknown): string {
  if (typeof err === 'string') return err;
  if (err instanceof Error) return err.message;
  if (err && typeof err === 'object' && 'message' in err) return String((err as { message: unknown }).message);
  return String(err);
}

/**
 * The page's only way to the shell: commands, events, windows, dialogs,
 * menus and the log. Every failure rejects with a plain string.
 */
@Injectable({ providedIn: 'root', useFactory: () => activeBridge() })
export class Bridge {
  private readonly listeners = new Map<string, Set<(payload: unknown) => void>>();
  private subscribed = false;

  constructor(private readonly transport: ShellTransport) {}

  /** Calls a core command; resolves with its reply, rejects with its error text. */
  invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
    return this.call<T>('invoke', { cmd, args });
  }

  /** The label of this page's window (not its fragment), or null outside the shell. */
  windowLabel(): string | null {
    return this.transport.windowLabel?.() ?? null;
  }

  /** Listens to an event from any window (this one included) or from the core. */
  listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<UnlistenFn> {
    this.ensureSubscribed();
    let set = this.listeners.get(event);
    if (!set) {
      set = new Set();
      this.listeners.set(event, set);
    }
    // A wrapper per call, so the same handler listened twice is removed once per unlisten.
    const entry = (payload: unknown) => handler(payload as T);
    set.add(entry);
    const registered = set;
    return Promise.resolve(() => {
      registered.delete(entry);
    });
  }

  /** Sends an event to every window, this one included. */
  async emit(event: string, payload: unknown = null): Promise<void> {
    await this.call('emit', { event, payload });
  }

  createWindow(options: WindowCreateOptions): Promise<void> {
    return this.call('window.create', { ...options });
  }

  windowExists(label: string): Promise<boolean> {
    return this.call<boolean>('window.exists', { label });
  }

  /** Window operations; without a label they act on the calling window. */
  showWindow(label?: string): Promise<void> {
    return this.call('window.show', { label });
  }
  hideWindow(label?: string): Promise<void> {
    return this.call('window.hide', { label });
  }
  focusWindow(label?: string): Promise<void> {
    return this.call('window.focus', { label });
  }
  centerWindow(label?: string): Promise<void> {
    return this.call('window.center', { label });
  }
  closeWindow(label?: string): Promise<void> {
    return this.call('window.close', { label });
  }
  destroyWindow(label?: string): Promise<void> {
    return this.call('window.destroy', { label });
  }
  setWindowSize(width: number, height: number, label?: string): Promise<void> {
    return this.call('window.setSize', { label, width, height });
  }

  /**
   * Refuses the calling window's close requests and runs `handler` for each
   * instead. Resolves with a function that stops listening.
   */
  async onCloseRequested(handler: () => void): Promise<UnlistenFn> {
    const unlisten = await this.listen(SHELL_EVENT_CLOSE_REQUESTED, () => handler());
    await this.call('window.interceptClose', { enabled: true });
    return unlisten;
  }

  openDialog(options: OpenDialogOptions): Promise<string | null> {
    return this.call<string | null>('dialog.open', { ...options });
  }

  confirmDialog(message: string, title: string): Promise<boolean> {
    return this.call<boolean>('dialog.confirm', { message, title });
  }

  /** Shows a native pop-up menu at the pointer; resolves with the chosen index or null. */
  contextMenu(items: string[]): Promise<number | null> {
    return this.call<number | null>('menu.context', { items });
  }

  setAppMenu(submenus: AppSubmenu[]): Promise<void> {
    return this.call('menu.setAppMenu', { submenus });
  }

  log(level: number, message: string): Promise<void> {
    return this.call('log', { level, message });
  }

  openResource(name: string): Promise<void> {
    return this.call('openResource', { name });
  }

  resourcePath(name: string): Promise<string> {
    return this.call<string>('path.resource', { name });
  }

  /** The address under which the shell serves a local file (inside an opened shoot). */
  assetUrl(absolutePath: string): string {
    return 'asset://localhost/' + encodeURIComponent(absolutePath);
  }

  private async call<T = void>(op: string, fields: Record<string, unknown>): Promise<T> {
    let reply: string;
    try {
      reply = await this.transport.post(JSON.stringify({ op, ...fields }));
    } catch (err) {
      throw failureText(err);
    }
    // A reply is JSON text; parsing it here keeps the core's key order.
    if (reply === undefined || reply === null || reply === '') return null as T;
    return (typeof reply === 'string' ? JSON.parse(reply) : reply) as T;
  }

  private ensureSubscribed(): void {
    if (this.subscribed) return;
    this.subscribed = true;
    this.transport.subscribe((event, payloadJson) => this.dispatch(event, payloadJson));
  }

  private dispatch(event: string, payloadJson: string): void {
    const set = this.listeners.get(event);
    if (!set || set.size === 0) return;
    let payload: unknown;
    try {
      payload = typeof payloadJson === 'string' ? JSON.parse(payloadJson) : payloadJson;
    } catch {
      console.error(`Invalid payload for event ${event}`, payloadJson);
      return;
    }
    for (const handler of [...set]) {
      try {
        handler(payload);
      } catch (err) {
        console.error(`Listener of ${event} failed`, err);
      }
    }
  }
}

let active: Bridge | null = null;

/** The bridge of this page; tests install a fake one first. */
export function activeBridge(): Bridge {
  if (!active) active = new Bridge(new WebkitTransport());
  return active;
}

/** Replaces the page's bridge (tests only); null goes back to the real one. */
export function setActiveBridge(bridge: Bridge | null): void {
  active = bridge;
}
