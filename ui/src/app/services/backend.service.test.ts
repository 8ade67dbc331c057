import { TestBed } from '@angular/core/testing';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CaptureEvent } from '../models/models';
import { FakeBridge, installFakeBridge, uninstallFakeBridge } from '../testing/fake-bridge';
import { BackendService } from './backend.service';

describe('BackendService', () => {
  let shell: FakeBridge;
  let backend: BackendService;

  beforeEach(() => {
    shell = installFakeBridge();
    backend = TestBed.inject(BackendService);
  });
  afterEach(() => uninstallFakeBridge());

  it('previewSrc gives the bare asset address without a stamp and encodes the stamp', () => {
    expect(backend.previewSrc('/home/a b/é.jpg')).toBe('asset://localhost/%2Fhome%2Fa%20b%2F%C3%A9.jpg');
    expect(backend.previewSrc('/p.jpg', null)).toBe('asset://localhost/%2Fp.jpg');
    expect(backend.previewSrc('/p.jpg', '2024-05-01 10:20:30')).toBe(
      'asset://localhost/%2Fp.jpg?t=2024-05-01%2010%3A20%3A30',
    );
  });

  it('sends each command with its argument keys', async () => {
    shell.onCommand('open_shoot', (a: Record<string, unknown>) => ({ nom: 'École', folder: a['folder'] }));
    const calls: [() => Promise<unknown>, string, unknown][] = [
      [() => backend.createShoot('/p', 'École'), 'create_shoot', { parentDir: '/p', ecoleNom: 'École' }],
      [() => backend.listClasses(), 'list_classes', {}],
      [() => backend.listEleves(3), 'list_eleves', { classeId: 3 }],
      [() => backend.setEleveBrightness(4, -20), 'set_eleve_brightness', { eleveId: 4, brightness: -20 }],
      [() => backend.setClasseActive(2), 'set_classe_active', { classeId: 2 }],
      [() => backend.eleveCourantNext(), 'eleve_courant_next', {}],
      [() => backend.previewImport('/l.csv'), 'preview_import', { filePath: '/l.csv' }],
      [
        () =>
          backend.commitImport('/l.csv', {
            nom: 0, prenom: 1, classe: 2, dateNaissance: null, ine: 3, sexe: null, skipFirstRow: true,
          }),
        'commit_import',
        {
          filePath: '/l.csv',
          mapping: { nom: 0, prenom: 1, classe: 2, dateNaissance: null, ine: 3, sexe: null, skipFirstRow: true },
        },
      ],
      [() => backend.startComplementWatching('/w'), 'start_complement_watching', { folder: '/w' }],
      [() => backend.stopTethering(), 'stop_tethering', {}],
    ];
    for (const [call, cmd, args] of calls) {
      shell.onCommand(cmd, null);
      await call();
      expect(shell.invocations(cmd)).toEqual([args]);
    }
    expect(await backend.openShoot('/s')).toEqual({ nom: 'École', folder: '/s' });
  });

  it('sends empty or missing optional pupil texts as null', async () => {
    shell.onCommand('add_eleve', {}).onCommand('update_eleve', {});
    await backend.addEleve(1, 'Durand', 'Léa', '', undefined, 'F');
    await backend.updateEleve(9, 'Durand', 'Léa', '2015-03-02', '', null);
    expect(shell.invocations('add_eleve')).toEqual([
      { classeId: 1, nom: 'Durand', prenom: 'Léa', dateNaissance: null, numeroIne: null, sexe: 'F' },
    ]);
    expect(shell.invocations('update_eleve')).toEqual([
      { eleveId: 9, nom: 'Durand', prenom: 'Léa', dateNaissance: '2015-03-02', numeroIne: null, sexe: null },
    ]);
  });

  it('rejects with the core error text as a plain string', async () => {
    shell.failCommand('open_shoot', "Ce dossier ne contient pas de shoot.db");
    await expect(backend.openShoot('/x')).rejects.toBe('Ce dossier ne contient pas de shoot.db');
    await expect(backend.startTethering()).rejects.toBe('Command start_tethering not found');
  });

  it('keeps the key order of replies', async () => {
    shell.onCommand('list_classes', [{ nom: 'CP', id: 1, totalEleves: 2, elevesAvecPhoto: 0 }]);
    const [classe] = await backend.listClasses();
    expect(Object.keys(classe)).toEqual(['nom', 'id', 'totalEleves', 'elevesAvecPhoto']);
  });

  it('gives each captureEvents$ subscriber its own listener, removed even before registration ends', async () => {
    const a: CaptureEvent[] = [];
    const b: CaptureEvent[] = [];
    const subA = backend.captureEvents$.subscribe((e) => a.push(e));
    backend.captureEvents$.subscribe((e) => b.push(e)).unsubscribe();
    await shell.settle();
    shell.fire('capture-event', { type: 'PhotoCapturing' });
    shell.fire('capture-event', { type: 'CameraConnected', model: 'Nikon' });
    subA.unsubscribe();
    shell.fire('capture-event', { type: 'TetheringStopped' });
    expect(a).toEqual([{ type: 'PhotoCapturing' }, { type: 'CameraConnected', model: 'Nikon' }]);
    expect(b).toEqual([]);
  });

  it('runs the chosen context menu action only', async () => {
    const first = vi.fn();
    const second = vi.fn();
    shell.contextMenuAnswers.push(1, null);
    await backend.showContextMenu([
      { label: 'Marquer absent', action: first },
      { label: 'Supprimer', action: second },
    ]);
    await backend.showContextMenu([{ label: 'Marquer absent', action: first }]);
    expect(shell.ops('menu.context')[0]['items']).toEqual(['Marquer absent', 'Supprimer']);
    expect(first).not.toHaveBeenCalled();
    expect(second).toHaveBeenCalledTimes(1);
  });

  it('asks the shell for folders, confirmations and closing its window', async () => {
    shell.dialogAnswers.push('/photos');
    shell.confirmAnswers.push(true);
    expect(await backend.chooseDirectory()).toBe('/photos');
    expect(await backend.chooseDirectory()).toBeNull();
    expect(await backend.confirm('Supprimer ?', 'Confirmation')).toBe(true);
    expect(await backend.confirm('Supprimer ?', 'Confirmation')).toBe(false);
    await backend.closeCurrentWindow();
    expect(shell.ops('dialog.open')[0]).toEqual({ op: 'dialog.open', directory: true });
    expect(shell.ops('dialog.confirm')[0]).toEqual({ op: 'dialog.confirm', message: 'Supprimer ?', title: 'Confirmation' });
    expect(shell.ops('window.destroy')).toEqual([{ op: 'window.destroy' }]);
  });
});
