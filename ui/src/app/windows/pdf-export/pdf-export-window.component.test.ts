import { TestBed } from '@angular/core/testing';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { FakeBridge, installFakeBridge, uninstallFakeBridge } from '../../testing/fake-bridge';
import { PdfExportWindowComponent, pdfExportScope } from './pdf-export-window.component';

describe('pdfExportScope', () => {
  it.each([
    ['#export-pdf-classe-window', 'classe'],
    ['#export-pdf-ecole-window', 'ecole'],
    ['#export-classe-window', 'ecole'],
    ['', 'ecole'],
  ])('%j exports the %s scope', (hash, scope) => {
    expect(pdfExportScope(hash)).toBe(scope);
  });
});

describe('PdfExportWindowComponent', () => {
  let shell: FakeBridge;

  beforeEach(() => (shell = installFakeBridge()));
  afterEach(() => {
    uninstallFakeBridge();
    location.hash = '';
  });

  it.each([
    ['#export-pdf-classe-window', 'Exporter le trombinoscope (classe)'],
    ['#export-pdf-ecole-window', 'Exporter le trombinoscope (école)'],
  ])('in %s it is headed %j', async (hash, title) => {
    location.hash = hash;
    const fixture = TestBed.createComponent(PdfExportWindowComponent);
    await fixture.whenStable();
    expect((fixture.nativeElement as HTMLElement).querySelector('h1')!.textContent).toBe(title);
  });

  it('keeps its size and hides its window instead of closing', async () => {
    location.hash = '#export-pdf-ecole-window';
    const fixture = TestBed.createComponent(PdfExportWindowComponent);
    await fixture.whenStable();
    await shell.settle();
    expect(shell.ops('window.setSize')).toEqual([]);
    shell.fire('velmora://close-requested', null);
    await shell.settle();
    expect(shell.ops('window.hide')).toHaveLength(1);
    expect(shell.ops('window.destroy')).toHaveLength(0);
  });
});
