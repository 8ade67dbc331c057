import { Type } from '@angular/core';
import { ComponentFixture, TestBed } from '@angular/core/testing';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { FakeBridge, installFakeBridge, uninstallFakeBridge } from '../../testing/fake-bridge';
import { ExportWindowComponent } from '../export/export-window.component';
import { PdfExportWindowComponent } from '../pdf-export/pdf-export-window.component';

interface ExportWindow {
  runExport(): Promise<void>;
  close(): Promise<void>;
}

// Both kinds of export window follow the same close rules.
describe.each<[string, Type<ExportWindow>, string, unknown]>([
  ['#export-ecole-window', ExportWindowComponent, 'export_ecole', { totalExported: 1, identifiantFallbacks: [], errors: [] }],
  ['#export-pdf-ecole-window', PdfExportWindowComponent, 'export_pdf_ecole', { classesWritten: [], classesSkipped: [], errors: [] }],
])('closing %s', (hash, root, command, reply) => {
  let shell: FakeBridge;
  let fixture: ComponentFixture<ExportWindow>;
  let finish: (value: unknown) => void;

  async function open(): Promise<ExportWindow> {
    location.hash = hash;
    fixture = TestBed.createComponent(root);
    await fixture.whenStable();
    await shell.settle();
    return fixture.componentInstance;
  }
  const fermer = () =>
    [...(fixture.nativeElement as HTMLElement).querySelectorAll('button')].find(
      (b) => b.textContent!.trim() === 'Fermer',
    )!;
  async function requestClose(): Promise<void> {
    shell.fire('velmora://close-requested', null);
    await shell.settle();
  }

  beforeEach(() => {
    shell = installFakeBridge();
    shell.onCommand(command, () => new Promise((resolve) => (finish = resolve)));
  });
  afterEach(() => {
    uninstallFakeBridge();
    location.hash = '';
  });

  it('hides the window, and never destroys it', async () => {
    const window = await open();
    expect(shell.ops('window.interceptClose')).toEqual([{ op: 'window.interceptClose', enabled: true }]);
    await requestClose();
    await window.close();
    expect(shell.ops('window.hide')).toHaveLength(2);
    expect(shell.ops('window.destroy')).toHaveLength(0);
  });

  it('does nothing while an export runs, nor once it has ended; a later request hides', async () => {
    const window = await open();
    const running = window.runExport();
    await fixture.whenStable();
    expect(fermer().disabled).toBe(true);
    await requestClose();
    await window.close();
    expect(shell.ops('window.hide')).toHaveLength(0);

    finish(reply);
    await running;
    await shell.settle();
    expect(shell.ops('window.hide')).toHaveLength(0);
    await requestClose();
    expect(shell.ops('window.hide')).toHaveLength(1);
  });

  it('stops listening when the screen goes', async () => {
    await open();
    fixture.destroy();
    await requestClose();
    expect(shell.ops('window.hide')).toHaveLength(0);
  });
});
