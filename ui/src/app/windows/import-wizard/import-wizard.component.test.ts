import { provideZonelessChangeDetection } from '@angular/core';
import { ComponentFixture, TestBed } from '@angular/core/testing';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { Bridge, setActiveBridge, ShellTransport } from '../../bridge';
import { ColumnMapping, ImportPreview, ImportResult } from '../../models/models';
import { BackendService } from '../../services/backend.service';
import { ImportElevesService } from '../../services/import-eleves.service';
import { ImportWindowComponent } from './import-window.component';
import { ImportWizardComponent } from './import-wizard.component';

const FILE = 'listes/eleves.csv';

const HEADER_ROWS: ImportPreview = {
  rows: [
    ['Nom', 'Prénom', 'Classe', 'INE'],
    ['Martin', 'Léa', '6A', 'A1'],
    ['Roux', '', '6B', 'a1'],
  ],
};

/** Records the shell requests that window sizing sends. */
class RecordingTransport implements ShellTransport {
  readonly requests: Record<string, unknown>[] = [];
  post(request: string): Promise<string> {
    this.requests.push(JSON.parse(request));
    return Promise.resolve('');
  }
  subscribe(): void {}
}

class FakeBackend {
  previewImport = vi.fn<(filePath: string) => Promise<ImportPreview>>();
  commitImport = vi.fn<(filePath: string, mapping: ColumnMapping) => Promise<ImportResult>>();
  closeCurrentWindow = vi.fn(() => Promise.resolve());
}

class FakeImportEleves {
  chooseImportFile = vi.fn<() => Promise<string | null>>(() => Promise.resolve(FILE));
  notifyImportCompleted = vi.fn((_result: ImportResult) => Promise.resolve());
}

let backend: FakeBackend;
let importEleves: FakeImportEleves;
let transport: RecordingTransport;

beforeEach(() => {
  backend = new FakeBackend();
  importEleves = new FakeImportEleves();
  transport = new RecordingTransport();
  setActiveBridge(new Bridge(transport));
  TestBed.configureTestingModule({
    providers: [
      provideZonelessChangeDetection(),
      { provide: BackendService, useValue: backend },
      { provide: ImportElevesService, useValue: importEleves },
    ],
  });
});

afterEach(() => setActiveBridge(null));

function text(element: Element | null | undefined): string {
  return (element?.textContent ?? '').replace(/\s+/g, ' ').trim();
}

function button(fixture: ComponentFixture<unknown>, label: string): HTMLButtonElement {
  const found = [...fixture.nativeElement.querySelectorAll('button')].find(
    (b: HTMLButtonElement) => text(b) === label,
  );
  if (!found) throw new Error(`no button "${label}"`);
  return found;
}

/** Lets the click's promise chain (fake service calls) settle, then the view. */
async function settle(fixture: ComponentFixture<unknown>): Promise<void> {
  await new Promise((resolve) => setTimeout(resolve));
  await fixture.whenStable();
}

async function click(fixture: ComponentFixture<unknown>, label: string): Promise<void> {
  button(fixture, label).click();
  await settle(fixture);
}

function selects(fixture: ComponentFixture<unknown>): HTMLSelectElement[] {
  return [...fixture.nativeElement.querySelectorAll('thead select')];
}

function selectValues(fixture: ComponentFixture<unknown>): string[] {
  return selects(fixture).map((s) => s.value);
}

async function choose(fixture: ComponentFixture<unknown>, column: number, value: string) {
  const select = selects(fixture)[column];
  select.value = value;
  select.dispatchEvent(new Event('change'));
  await fixture.whenStable();
}

function bodyRows(fixture: ComponentFixture<unknown>): HTMLTableRowElement[] {
  return [...fixture.nativeElement.querySelectorAll('tbody tr')];
}

function checkbox(fixture: ComponentFixture<unknown>): HTMLInputElement {
  return fixture.nativeElement.querySelector('mat-checkbox input[type="checkbox"]');
}

async function openWizard(preview: ImportPreview = HEADER_ROWS) {
  backend.previewImport.mockResolvedValue(preview);
  const fixture = TestBed.createComponent(ImportWizardComponent);
  await fixture.whenStable();
  await click(fixture, 'Choisir un fichier…');
  return fixture;
}

describe('ImportWizardComponent', () => {
  it('starts on the file choice', async () => {
    const fixture = TestBed.createComponent(ImportWizardComponent);
    await fixture.whenStable();
    const root: HTMLElement = fixture.nativeElement;
    expect(text(root.querySelector('h2'))).toBe("Importer la liste d'élèves");
    expect(root.textContent).toContain('Fichier CSV, Excel (.xlsx/.xls) ou OpenDocument (.ods).');
    expect(button(fixture, 'Choisir un fichier…').disabled).toBe(false);
    expect(root.querySelector('.error')).toBeNull();
  });

  it('goes from the file to the mapping, imports, and hands the result on', async () => {
    const fixture = await openWizard();
    const root: HTMLElement = fixture.nativeElement;
    expect(backend.previewImport).toHaveBeenCalledWith(FILE);

    expect(text(root.querySelector('p'))).toBe(
      'Choisis, pour chaque colonne, à quel champ elle correspond (ou "Non utilisé" pour l\'ignorer).',
    );
    expect(text(root.querySelector('mat-checkbox'))).toBe(
      "Ignorer la première ligne du fichier (ligne d'en-têtes)",
    );
    expect(checkbox(fixture).checked).toBe(true);

    // Head: "#N", then one labelled select per column with every field offered.
    expect(text(root.querySelector('thead th'))).toBe('#N');
    expect(selectValues(fixture)).toEqual(['nom', 'prenom', 'classe', 'ine']);
    const labels = [...root.querySelectorAll('thead label')].map(text);
    expect(labels).toEqual(['Colonne 1', 'Colonne 2', 'Colonne 3', 'Colonne 4']);
    expect([...selects(fixture)[0].options].map((o) => [o.value, text(o)])).toEqual([
      ['', 'Non utilisé'],
      ['prenom', 'Prénom'],
      ['nom', 'Nom'],
      ['classe', 'Classe'],
      ['dateNaissance', 'Date de naissance'],
      ['ine', 'INE'],
      ['sexe', 'Genre'],
    ]);

    // Body: every row, the header struck through, problems in a last cell and the tooltip.
    const rows = bodyRows(fixture);
    expect(rows.map((r) => [...r.cells].map(text))).toEqual([
      ['1', 'Nom', 'Prénom', 'Classe', 'INE'],
      ['2', 'Martin', 'Léa', '6A', 'A1'],
      ['3', 'Roux', '', '6B', 'a1', '⚠ Prénom manquant, Doublon de la ligne 2 (même INE)'],
    ]);
    expect(rows.map((r) => r.classList.contains('skipped'))).toEqual([true, false, false]);
    expect(rows[2].classList.contains('has-issues')).toBe(true);
    expect(rows[2].title).toBe('Prénom manquant, Doublon de la ligne 2 (même INE)');
    expect(rows[1].hasAttribute('title')).toBe(false);

    expect(text(root.querySelector('.count'))).toBe('2 élève(s) seront importés.');
    expect(text(root.querySelector('.warning'))).toBe(
      '⚠ 1 ligne(s) incomplète(s) , 1 doublon(s) détecté(s) (détail sur chaque ligne ' +
        'concernée dans le tableau) — une ligne sans classe ne sera pas importée, les autres ' +
        "problèmes n'empêchent pas l'import. Vérifie le fichier avant de continuer si besoin.",
    );

    backend.commitImport.mockResolvedValue({ totalEleves: 2, totalClasses: 2 });
    // The window is sized from the wizard's own height.
    fixture.nativeElement.getBoundingClientRect = () => ({ height: 212.3 }) as DOMRect;
    const emitted: ImportResult[] = [];
    fixture.componentInstance.imported.subscribe((r) => emitted.push(r));
    expect(button(fixture, 'Importer').disabled).toBe(false);
    await click(fixture, 'Importer');

    const [path, mapping] = backend.commitImport.mock.calls[0];
    expect(path).toBe(FILE);
    expect(mapping).toEqual({
      nom: 0,
      prenom: 1,
      classe: 2,
      dateNaissance: null,
      ine: 3,
      sexe: null,
      skipFirstRow: true,
    });
    expect(text(root.querySelector('.result'))).toBe(
      'Import terminé : 2 élève(s) dans 2 classe(s).',
    );
    expect(root.querySelector('table')).toBeNull();
    const resize = transport.requests.find((r) => r['op'] === 'window.setSize');
    expect(resize).toMatchObject({ width: 420, height: 263 });
    expect(emitted).toEqual([]);

    await click(fixture, 'Continuer');
    expect(emitted).toEqual([{ totalEleves: 2, totalClasses: 2 }]);
  });

  it.each([
    [
      'only incomplete rows',
      [['Nom', 'Prénom', 'Classe', 'INE'], ['Martin', '', '6A', ''], ['', 'Max', '6A', '']],
      '⚠ 2 ligne(s) incomplète(s) détecté(s)',
    ],
    [
      'only duplicates',
      [['Nom', 'Prénom', 'Classe', 'INE'], ['Martin', 'Léa', '6A', 'x1'], ['Roux', 'Max', '6A', 'X1']],
      '⚠ 1 doublon(s) détecté(s)',
    ],
    ['no problem', [['Nom', 'Prénom', 'Classe'], ['Martin', 'Léa', '6A']], null],
  ])('words the warning for %s', async (_case, rows, start) => {
    const fixture = await openWizard({ rows });
    const warning = fixture.nativeElement.querySelector('.warning');
    if (start === null) {
      expect(warning).toBeNull();
    } else {
      expect(text(warning)).toBe(
        start +
          ' (détail sur chaque ligne concernée dans le tableau) — une ligne sans classe ne sera ' +
          "pas importée, les autres problèmes n'empêchent pas l'import. Vérifie le fichier " +
          'avant de continuer si besoin.',
      );
    }
  });

  it('stays on the file choice with the message when the preview fails', async () => {
    backend.previewImport.mockRejectedValue('Le fichier est vide.');
    const fixture = TestBed.createComponent(ImportWizardComponent);
    await fixture.whenStable();
    await click(fixture, 'Choisir un fichier…');
    const root: HTMLElement = fixture.nativeElement;
    expect(text(root.querySelector('.error'))).toBe('Le fichier est vide.');
    expect(root.querySelector('table')).toBeNull();
    expect(button(fixture, 'Choisir un fichier…').disabled).toBe(false);

    // A new attempt clears the message.
    backend.previewImport.mockResolvedValue(HEADER_ROWS);
    await click(fixture, 'Choisir un fichier…');
    expect(root.querySelector('.error')).toBeNull();
    expect(root.querySelector('table')).not.toBeNull();
  });

  it('does nothing when the file dialog is cancelled', async () => {
    importEleves.chooseImportFile.mockResolvedValue(null);
    const fixture = await openWizard();
    expect(backend.previewImport).not.toHaveBeenCalled();
    expect(fixture.nativeElement.querySelector('table')).toBeNull();
  });

  it('keeps the choose button disabled while the preview runs', async () => {
    let resolve!: (p: ImportPreview) => void;
    backend.previewImport.mockReturnValue(new Promise((r) => (resolve = r)));
    const fixture = TestBed.createComponent(ImportWizardComponent);
    await fixture.whenStable();
    button(fixture, 'Choisir un fichier…').click();
    await vi.waitFor(() => expect(backend.previewImport).toHaveBeenCalled());
    await fixture.whenStable();
    expect(button(fixture, 'Choisir un fichier…').disabled).toBe(true);
    resolve(HEADER_ROWS);
    await vi.waitFor(async () => {
      await fixture.whenStable();
      expect(selectValues(fixture)).toEqual(['nom', 'prenom', 'classe', 'ine']);
    });
  });

  it('clears the columns when the first row is kept, and detects them again when skipped', async () => {
    const fixture = await openWizard();
    await choose(fixture, 3, '');
    expect(selectValues(fixture)).toEqual(['nom', 'prenom', 'classe', '']);

    checkbox(fixture).click();
    await fixture.whenStable();
    expect(checkbox(fixture).checked).toBe(false);
    expect(selectValues(fixture)).toEqual(['', '', '', '']);
    expect(bodyRows(fixture)[0].classList.contains('skipped')).toBe(false);
    // Without columns nothing would be imported.
    expect(text(fixture.nativeElement.querySelector('.count'))).toBe('0 élève(s) seront importés.');
    expect(button(fixture, 'Importer').disabled).toBe(true);

    checkbox(fixture).click();
    await fixture.whenStable();
    // The user's earlier choice for the INE column is gone too.
    expect(selectValues(fixture)).toEqual(['nom', 'prenom', 'classe', 'ine']);
    expect(bodyRows(fixture)[0].classList.contains('skipped')).toBe(true);
  });

  it('blocks the import and hides row problems while the mapping is incomplete', async () => {
    const fixture = await openWizard();
    const root: HTMLElement = fixture.nativeElement;
    await choose(fixture, 1, 'nom');
    expect(button(fixture, 'Importer').disabled).toBe(true);
    expect(root.querySelector('.warning')).toBeNull();
    expect(root.querySelector('td.issues')).toBeNull();

    await choose(fixture, 0, 'prenom');
    expect(button(fixture, 'Importer').disabled).toBe(false);
    await choose(fixture, 3, 'sexe');
    backend.commitImport.mockResolvedValue({ totalEleves: 2, totalClasses: 2 });
    await click(fixture, 'Importer');
    expect(backend.commitImport.mock.calls[0][1]).toEqual({
      nom: 1,
      prenom: 0,
      classe: 2,
      dateNaissance: null,
      ine: null,
      sexe: 3,
      skipFirstRow: true,
    });
  });

  it('shows rows beyond the first row\'s width without offering them for mapping', async () => {
    const fixture = await openWizard({ rows: [['Nom', 'Prénom'], ['Martin', 'Léa', '6A', 'x']] });
    expect(selects(fixture).length).toBe(2);
    expect([...bodyRows(fixture)[1].cells].map(text)).toEqual(['2', 'Martin', 'Léa', '6A', 'x']);
  });

  it('stays on the mapping with the message when the import fails', async () => {
    const fixture = await openWizard();
    backend.commitImport.mockRejectedValue('Aucun shoot ouvert.');
    await click(fixture, 'Importer');
    const root: HTMLElement = fixture.nativeElement;
    expect(text(root.querySelector('.error'))).toBe('Aucun shoot ouvert.');
    expect(root.querySelector('table')).not.toBeNull();
    expect(button(fixture, 'Importer').disabled).toBe(false);
    expect(transport.requests.some((r) => r['op'] === 'window.setSize')).toBe(false);
  });

  it('closes its window on "Annuler" from either step, without any event', async () => {
    const fixture = TestBed.createComponent(ImportWizardComponent);
    await fixture.whenStable();
    await click(fixture, 'Annuler');
    expect(backend.closeCurrentWindow).toHaveBeenCalledTimes(1);

    const mapping = await openWizard();
    await click(mapping, 'Annuler');
    expect(backend.closeCurrentWindow).toHaveBeenCalledTimes(2);
    expect(importEleves.notifyImportCompleted).not.toHaveBeenCalled();
  });
});

describe('ImportWindowComponent', () => {
  it('announces the import to the other windows, then closes', async () => {
    const order: string[] = [];
    importEleves.notifyImportCompleted.mockImplementation(async () => {
      order.push('notify');
    });
    backend.closeCurrentWindow.mockImplementation(async () => {
      order.push('close');
    });
    backend.previewImport.mockResolvedValue(HEADER_ROWS);
    backend.commitImport.mockResolvedValue({ totalEleves: 2, totalClasses: 1 });

    const fixture = TestBed.createComponent(ImportWindowComponent);
    await fixture.whenStable();
    await click(fixture, 'Choisir un fichier…');
    await click(fixture, 'Importer');
    await click(fixture, 'Continuer');
    await vi.waitFor(() => expect(order).toEqual(['notify', 'close']));
    expect(importEleves.notifyImportCompleted).toHaveBeenCalledWith({
      totalEleves: 2,
      totalClasses: 1,
    });
  });
});
