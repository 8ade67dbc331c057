import { TestBed } from '@angular/core/testing';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { FakeBridge, installFakeBridge, uninstallFakeBridge } from '../testing/fake-bridge';
import { ExportService } from './export.service';
import { PdfExportService } from './pdf-export.service';

describe('export services', () => {
  let shell: FakeBridge;

  beforeEach(() => (shell = installFakeBridge()));
  afterEach(() => uninstallFakeBridge());

  it('sends template, quality and folder in that order and rejects with the core text', async () => {
    const service = TestBed.inject(ExportService);
    shell.onCommand('export_eleve', { totalExported: 1, identifiantFallbacks: [], errors: [] });
    shell.failCommand('export_ecole', 'Aucun shoot ouvert.');
    await expect(service.exportEleve('[Nom]', 'ld', null)).resolves.toEqual({
      totalExported: 1,
      identifiantFallbacks: [],
      errors: [],
    });
    await expect(service.exportEcole('[Nom]', 'hd', '/sortie')).rejects.toBe('Aucun shoot ouvert.');
    expect(shell.ops('invoke').map((r) => JSON.stringify(r['args']))).toEqual([
      '{"template":"[Nom]","quality":"ld","destFolder":null}',
      '{"template":"[Nom]","quality":"hd","destFolder":"/sortie"}',
    ]);
  });

  it.each([
    ['one path', '/photos/sortie', '/photos/sortie'],
    ['a cancel', null, null],
    ['several paths', ['/a', '/b'], null],
  ])('takes %s from the folder dialog as %j', async (_, answer, folder) => {
    shell.dialogAnswers.push(answer as string | null);
    await expect(TestBed.inject(ExportService).chooseDestFolder()).resolves.toBe(folder);
    expect(shell.ops('dialog.open')).toEqual([{ op: 'dialog.open', directory: true }]);
  });

  it('exports contact sheets into the default folder', async () => {
    const service = TestBed.inject(PdfExportService);
    const empty = { classesWritten: [], classesSkipped: [], errors: [] };
    shell.onCommand('export_pdf_classe', empty).onCommand('export_pdf_ecole', empty);
    await service.exportPdfClasse();
    await service.exportPdfEcole();
    expect(shell.ops('invoke').map((r) => [r['cmd'], r['args']])).toEqual([
      ['export_pdf_classe', { destFolder: null }],
      ['export_pdf_ecole', { destFolder: null }],
    ]);
  });
});
