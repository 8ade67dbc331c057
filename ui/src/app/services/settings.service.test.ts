import { TestBed } from '@angular/core/testing';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { AppSettings } from '../models/models';
import { FakeBridge, installFakeBridge, uninstallFakeBridge } from '../testing/fake-bridge';
import { DEFAULT_SETTINGS, SettingsService } from './settings.service';

const CHANGED: AppSettings = {
  autoAdvanceEnabled: false,
  autoAdvanceDelaySecs: 2.5,
  exportHdMaxSizeMb: 12,
  exportLdMaxWidth: 50,
  exportLdMaxHeight: 900,
};

describe('SettingsService', () => {
  let shell: FakeBridge;
  let service: SettingsService;

  beforeEach(() => {
    shell = installFakeBridge();
    service = TestBed.inject(SettingsService);
  });
  afterEach(() => uninstallFakeBridge());

  it('starts from the defaults and takes what get_settings answers', async () => {
    expect(service.current()).toEqual(DEFAULT_SETTINGS);
    shell.onCommand('get_settings', CHANGED);
    await service.load();
    expect(service.current()).toEqual(CHANGED);
  });

  it('keeps its value and rejects when loading fails', async () => {
    shell.failCommand('get_settings', 'Impossible de lire les réglages');
    await expect(service.load()).rejects.toBe('Impossible de lire les réglages');
    expect(service.current()).toEqual(DEFAULT_SETTINGS);
  });

  it('announces before saving, and the sender adopts the values even when the core refuses them', async () => {
    shell.failCommand('save_settings', 'Les dimensions LD doivent être comprises entre 100 et 4000 px.');
    await expect(service.save(CHANGED)).rejects.toBe(
      'Les dimensions LD doivent être comprises entre 100 et 4000 px.',
    );
    const ops = shell.requests.map((r) => (r.op === 'invoke' ? r['cmd'] : r.op));
    expect(ops).toEqual(['emit', 'save_settings']);
    expect(shell.invocations('save_settings')).toEqual([{ settings: CHANGED }]);
    await shell.settle();
    expect(service.current()).toEqual(CHANGED);
  });

  it('adopts whatever another window announces, null values included', () => {
    const withNull = { ...CHANGED, exportLdMaxWidth: null };
    shell.fire('settings-changed', withNull);
    expect(service.current()).toEqual(withNull);
  });

  it('stores the values once save_settings succeeds', async () => {
    shell.deliverEmits = false;
    shell.onCommand('save_settings', null);
    await service.save(CHANGED);
    expect(service.current()).toEqual(CHANGED);
    expect(shell.emitted('settings-changed')).toEqual([CHANGED]);
  });
});
