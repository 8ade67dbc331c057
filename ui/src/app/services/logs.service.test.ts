import { TestBed } from '@angular/core/testing';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { LogEntry } from '../models/models';
import { FakeBridge, installFakeBridge, uninstallFakeBridge } from '../testing/fake-bridge';
import { LogsService } from './logs.service';

describe('LogsService', () => {
  let shell: FakeBridge;
  let logs: LogsService;

  beforeEach(() => {
    shell = installFakeBridge();
    logs = TestBed.inject(LogsService);
    vi.spyOn(console, 'info').mockImplementation(() => undefined);
    vi.spyOn(console, 'debug').mockImplementation(() => undefined);
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
  });
  afterEach(() => {
    uninstallFakeBridge();
    vi.restoreAllMocks();
  });

  it('adds its own entry only when the event comes back', async () => {
    logs.addLog('Appareil détecté : Canon');
    expect(logs.logs()).toEqual([]);
    await shell.settle();
    expect(logs.logs()).toEqual([
      expect.objectContaining({ id: 1, message: 'Appareil détecté : Canon', cls: 'info' }),
    ]);
    expect(typeof logs.logs()[0].time).toBe('string');
  });

  it('numbers entries by the sending window count, other windows included', async () => {
    const other: LogEntry = { id: 7, time: '10:00:00', message: 'ailleurs', cls: 'warn' };
    shell.fire('log-entry-added', other);
    logs.addLog('ici', 'error');
    await shell.settle();
    expect(logs.logs().map((e) => [e.id, e.message, e.cls])).toEqual([
      [7, 'ailleurs', 'warn'],
      [2, 'ici', 'error'],
    ]);
  });

  it('forwards each level to the core log with its number', () => {
    const levels = ['trace', 'debug', 'info', 'warn', 'error'] as const;
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    for (const level of levels) logs.addLog(`m-${level}`, level);
    expect(shell.ops('log').map((r) => [r['level'], r['message']])).toEqual([
      [1, 'm-trace'],
      [2, 'm-debug'],
      [3, 'm-info'],
      [4, 'm-warn'],
      [5, 'm-error'],
    ]);
  });

  it('keeps a trace entry in the window list although the core log drops it', async () => {
    logs.addLog('détail', 'trace');
    await shell.settle();
    expect(logs.logs()[0]).toEqual(expect.objectContaining({ message: 'détail', cls: 'trace' }));
  });
});
