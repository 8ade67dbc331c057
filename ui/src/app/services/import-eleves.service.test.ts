import { TestBed } from '@angular/core/testing';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { ImportResult } from '../models/models';
import { FakeBridge, installFakeBridge, uninstallFakeBridge } from '../testing/fake-bridge';
import { ImportElevesService } from './import-eleves.service';

describe('ImportElevesService', () => {
  let shell: FakeBridge;
  let service: ImportElevesService;

  beforeEach(() => {
    shell = installFakeBridge();
    service = TestBed.inject(ImportElevesService);
  });
  afterEach(() => uninstallFakeBridge());

  it('creates the import window once, then only focuses it', async () => {
    await service.openImportWizardWindow();
    expect(shell.ops('window.create')).toEqual([
      {
        op: 'window.create',
        label: 'import-wizard',
        url: '/#import-wizard',
        title: 'Importer des élèves',
        width: 1730,
        height: 700,
      },
    ]);
    await service.openImportWizardWindow();
    expect(shell.ops('window.create')).toHaveLength(1);
    expect(shell.ops('window.focus').map((r) => r['label'])).toEqual(['import-wizard', 'import-wizard']);
  });

  it('passes a creation failure to the caller', async () => {
    shell.failOp('window.create', 'création refusée');
    await expect(service.openImportWizardWindow()).rejects.toBe('création refusée');
  });

  it('asks for one pupil list file', async () => {
    shell.dialogAnswers.push('/tmp/eleves.csv', null);
    expect(await service.chooseImportFile()).toBe('/tmp/eleves.csv');
    expect(await service.chooseImportFile()).toBeNull();
    expect(shell.ops('dialog.open')[0]).toEqual({
      op: 'dialog.open',
      directory: false,
      filters: [{ name: "Liste d'élèves", extensions: ['csv', 'xlsx', 'xls', 'ods'] }],
    });
  });

  it('carries import-completed to subscribers until they leave', async () => {
    const seen: ImportResult[] = [];
    const sub = service.importCompleted$.subscribe((r) => seen.push(r));
    await service.notifyImportCompleted({ totalEleves: 30, totalClasses: 2 });
    await shell.settle();
    sub.unsubscribe();
    shell.fire('import-completed', { totalEleves: 1, totalClasses: 1 });
    expect(seen).toEqual([{ totalEleves: 30, totalClasses: 2 }]);
    expect(shell.emitted('import-completed')).toEqual([{ totalEleves: 30, totalClasses: 2 }]);
  });
});
