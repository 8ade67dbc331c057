import { Injectable, inject, signal } from '@angular/core';
import { Bridge, LogLevel } from '../bridge';
import { LogClass, LogEntry } from '../models/models';

export const LOG_ENTRY_ADDED = 'log-entry-added';

const CONSOLE: Record<LogClass, (...data: unknown[]) => void> = {
  trace: (...d) => console.debug(...d),
  debug: (...d) => console.debug(...d),
  info: (...d) => console.info(...d),
  warn: (...d) => console.warn(...d),
  error: (...d) => console.error(...d),
};

/** The page's own log, shared by every window through events. */
@Injectable({ providedIn: 'root' })
export class LogsService {
  private readonly bridge = inject(Bridge);
  private readonly entries = signal<LogEntry[]>([]);
  /** Entries received since this service was created, in order of arrival. */
  readonly logs = this.entries.asReadonly();

  constructor() {
    void this.bridge.listen<LogEntry>(LOG_ENTRY_ADDED, (entry) =>
      this.entries.update((list) => [...list, entry]),
    );
  }

  /**
   * Writes an entry to every window, the core's log and the console. The
   * entry reaches this window's list through its own event, like the others.
   */
  addLog(message: string, level: LogClass = 'info'): void {
    const entry: LogEntry = {
      id: this.entries().length + 1,
      time: new Date().toLocaleTimeString(),
      message,
      cls: level,
    };
    this.bridge.emit(LOG_ENTRY_ADDED, entry).catch((err) => console.error(err));
    this.bridge.log(LogLevel[level], message).catch((err) => console.error(err));
    CONSOLE[level](entry);
  }
}
