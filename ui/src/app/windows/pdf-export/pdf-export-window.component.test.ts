import { TestBed } from '@angular/core/testing';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { PdfExportSummary } from '../../models/models';
import { FakeBridge, installFakeBridge, uninstallFakeBridge } from '../../testing/fake-bridge';
import { PdfExportWindowComponent, pdfExportScope, pdfSummaryView } from './pdf-export-window.component';

describe('pdfExportScope', () => {
  it.each([
    ['#export-pdf-classe-window', 'classe'],
    ['#export-pdf-ecole-window', 'ecole'],
    ['#export-classe-window', 'ecole'],
    ['#export-pdf-classe-window?x', 'ecole'],
    ['', 'ecole'],
  ])('%j exports the %s scope', (hash, scope) => {
    expect(pdfExportScope(hash)).toBe(scope);
  });
});

describe('pdfSummaryView', () => {
  it.each<[string, PdfExportSummary, string[], boolean[], string[]]>([
    ['nothing', { classesWritten: [], classesSkipped: [], errors: [] }, [], [], []],
    [
      'written classes, then skipped ones as warnings',
      { classesWritten: ['6A (24 photo(s), 1 page(s))', ' 6B  (25 photo(s), 2 page(s))'], classesSkipped: ['5A : aucune photo'], errors: [] },
      ['6A (24 photo(s), 1 page(s))', ' 6B  (25 photo(s), 2 page(s))', '5A : aucune photo'],
      [false, false, true],
      [],
    ],
    [
      'pupil and class failures alike',
      {
        classesWritten: ['6A (1 photo(s), 1 page(s))'],
        classesSkipped: [],
        errors: ['Léo Petit (6A) : Format non pris en charge', '6C : Impossible de décoder l\'image générée pour le PDF : x'],
      },
      ['6A (1 photo(s), 1 page(s))'],
      [false],
      ['Léo Petit (6A) : Format non pris en charge', '6C : Impossible de décoder l\'image générée pour le PDF : x'],
    ],
  ])('%s', (_, summary, lines, warnings, failures) => {
    const view = pdfSummaryView(summary);
    expect(view.lines.map((l) => l.text)).toEqual(lines);
    expect(view.lines.map((l) => Boolean(l.warning))).toEqual(warnings);
    expect(view.failures).toEqual(failures);
  });
});

describe('PdfExportWindowComponent', () => {
  let shell: FakeBridge;
  let fixture: ReturnType<typeof TestBed.createComponent<PdfExportWindowComponent>>;
  let element: HTMLElement;

  async function open(hash: string): Promise<PdfExportWindowComponent> {
    location.hash = hash;
    fixture = TestBed.createComponent(PdfExportWindowComponent);
    element = fixture.nativeElement;
    await fixture.whenStable();
    await shell.settle();
    return fixture.componentInstance;
  }
  async function run(window: PdfExportWindowComponent): Promise<void> {
    await window.runExport();
    await shell.settle();
    await fixture.whenStable();
  }
  const summaryRows = () =>
    [...element.querySelectorAll('.summary p, .summary li')].map((e) => [e.textContent, e.className]);

  beforeEach(() => (shell = installFakeBridge()));
  afterEach(() => {
    uninstallFakeBridge();
    location.hash = '';
  });

  it.each([
    ['#export-pdf-classe-window', 'Exporter le trombinoscope PDF de la classe active', 'export_pdf_classe'],
    ['#export-pdf-ecole-window', 'Exporter le trombinoscope PDF de toutes les classes', 'export_pdf_ecole'],
  ])('in %s it is headed %j and runs %s into the default folder', async (hash, heading, command) => {
    shell.onCommand(command, { classesWritten: [], classesSkipped: [], errors: [] });
    const window = await open(hash);
    expect(element.querySelector('h1')!.textContent).toBe(heading);
    expect([...element.querySelectorAll('button')].map((b) => b.textContent!.trim())).toEqual(['Exporter', 'Fermer']);
    await run(window);
    expect(shell.invocations(command)).toEqual([{ destFolder: null }]);
    // Three empty lists: an empty block, no failure heading.
    expect(element.querySelector('.summary')).not.toBeNull();
    expect(summaryRows()).toEqual([]);
  });

  it('lists written classes, skipped ones in amber, then every failure under its count', async () => {
    shell.onCommand('export_pdf_ecole', {
      classesWritten: ['6A (2 photo(s), 1 page(s))'],
      classesSkipped: ['5B : aucune photo'],
      errors: ['Léo Petit (6A) : Format non pris en charge', '6C : Impossible de décoder'],
    });
    await run(await open('#export-pdf-ecole-window'));
    expect(summaryRows()).toEqual([
      ['6A (2 photo(s), 1 page(s))', ''],
      ['5B : aucune photo', 'warning'],
      ['Échec pour 2 élève(s) :', 'error'],
      ['Léo Petit (6A) : Format non pris en charge', ''],
      ['6C : Impossible de décoder', ''],
    ]);
    expect(element.querySelector('ul')!.className).toBe('error');
  });

  it('shows a failure as it comes, without a summary, until the next run replaces it', async () => {
    shell.failCommand('export_pdf_classe', 'Aucune classe active dans la fenêtre principale.');
    const window = await open('#export-pdf-classe-window');
    await run(window);
    expect(element.querySelector('p.error')!.textContent).toBe('Aucune classe active dans la fenêtre principale.');
    expect(element.querySelector('.summary')).toBeNull();
    shell.onCommand('export_pdf_classe', { classesWritten: ['6A (1 photo(s), 1 page(s))'], classesSkipped: [], errors: [] });
    await run(window);
    expect(element.querySelector('p.error')).toBeNull();
    expect(summaryRows()).toEqual([['6A (1 photo(s), 1 page(s))', '']]);
  });

  it('keeps the size it was created with', async () => {
    await open('#export-pdf-ecole-window');
    expect(shell.ops('window.setSize')).toEqual([]);
  });
});
