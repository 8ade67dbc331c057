import { TestBed } from '@angular/core/testing';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { FakeBridge, installFakeBridge, uninstallFakeBridge } from '../../testing/fake-bridge';
import { LogsWindowComponent } from './logs-window.component';

describe('LogsWindowComponent', () => {
  let shell: FakeBridge;

  beforeEach(() => (shell = installFakeBridge()));
  afterEach(() => uninstallFakeBridge());

  it('lists the entries that arrive, with their count and level', async () => {
    shell.fire('log-entry-added', { id: 1, time: '09:00:00', message: 'avant', cls: 'info' });
    const fixture = TestBed.createComponent(LogsWindowComponent);
    const element: HTMLElement = fixture.nativeElement;
    await fixture.whenStable();
    expect(element.querySelector('h1')!.textContent).toBe('Bienvenue dans les logs');
    expect(element.textContent).toContain('Journal (0)');
    expect(element.textContent).toContain('Pas de logs');

    shell.fire('log-entry-added', { id: 1, time: '10:15:02', message: 'Appareil détecté : Canon', cls: 'info' });
    shell.fire('log-entry-added', { id: 2, time: '10:15:09', message: 'Capture ignorée : aucun élève', cls: 'error' });
    await fixture.whenStable();
    expect(element.textContent).toContain('Journal (2)');
    expect(element.textContent).not.toContain('Pas de logs');
    const rows = [...element.querySelectorAll('li')];
    expect(rows.map((r) => r.textContent!.trim())).toEqual([
      '10:15:02 — Appareil détecté : Canon',
      '10:15:09 — Capture ignorée : aucun élève',
    ]);
    expect(rows.map((r) => r.className)).toEqual(['info', 'error']);
  });

  it('sizes its window to 600 × 800 and hides instead of closing', async () => {
    const fixture = TestBed.createComponent(LogsWindowComponent);
    await fixture.whenStable();
    await shell.settle();
    expect(shell.ops('window.setSize')).toEqual([{ op: 'window.setSize', width: 600, height: 800 }]);
    expect(shell.ops('window.center')).toHaveLength(1);
    shell.fire('velmora://close-requested', null);
    await shell.settle();
    expect(shell.ops('window.hide')).toHaveLength(1);
    expect(shell.ops('window.destroy')).toHaveLength(0);
  });
});
