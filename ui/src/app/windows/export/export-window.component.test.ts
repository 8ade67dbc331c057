import { TestBed } from '@angular/core/testing';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { FakeBridge, installFakeBridge, uninstallFakeBridge } from '../../testing/fake-bridge';
import { ExportWindowComponent, exportScope } from './export-window.component';

describe('exportScope', () => {
  it.each([
    ['#export-eleve-window', 'eleve'],
    ['#export-classe-window', 'classe'],
    ['#export-ecole-window', 'ecole'],
    ['#export-pdf-classe-window', 'ecole'],
    ['#autre', 'ecole'],
    ['', 'ecole'],
  ])('%j exports the %s scope', (hash, scope) => {
    expect(exportScope(hash)).toBe(scope);
  });
});

describe('ExportWindowComponent', () => {
  let shell: FakeBridge;

  beforeEach(() => (shell = installFakeBridge()));
  afterEach(() => {
    uninstallFakeBridge();
    location.hash = '';
  });

  it.each([
    ['#export-eleve-window', "Exporter l'élève"],
    ['#export-classe-window', 'Exporter la classe'],
    ['#export-ecole-window', "Exporter l'école"],
  ])('in %s it is headed %j', async (hash, title) => {
    location.hash = hash;
    const fixture = TestBed.createComponent(ExportWindowComponent);
    await fixture.whenStable();
    expect((fixture.nativeElement as HTMLElement).querySelector('h1')!.textContent).toBe(title);
  });

  it('sizes, centres and focuses its window, and hides it instead of closing', async () => {
    location.hash = '#export-classe-window';
    const fixture = TestBed.createComponent(ExportWindowComponent);
    await fixture.whenStable();
    await shell.settle();
    // Nothing is laid out here, so both fallbacks apply.
    expect(shell.ops('window.setSize')).toEqual([{ op: 'window.setSize', width: 600, height: 850 }]);
    expect(shell.ops('window.center')).toHaveLength(1);
    expect(shell.ops('window.focus')).toHaveLength(1);
    shell.fire('velmora://close-requested', null);
    await shell.settle();
    expect(shell.ops('window.hide')).toHaveLength(1);
    expect(shell.ops('window.destroy')).toHaveLength(0);

    fixture.destroy();
    shell.fire('velmora://close-requested', null);
    await shell.settle();
    expect(shell.ops('window.hide')).toHaveLength(1);
  });
});
