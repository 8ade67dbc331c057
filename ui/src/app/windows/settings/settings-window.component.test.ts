import { TestBed } from '@angular/core/testing';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AppSettings } from '../../models/models';
import { FakeBridge, installFakeBridge, uninstallFakeBridge } from '../../testing/fake-bridge';
import { SettingsWindowComponent } from './settings-window.component';

const STORED: AppSettings = {
  autoAdvanceEnabled: true,
  autoAdvanceDelaySecs: 2.5,
  exportHdMaxSizeMb: 8,
  exportLdMaxWidth: 640,
  exportLdMaxHeight: 960,
};

describe('SettingsWindowComponent', () => {
  let shell: FakeBridge;
  let fixture: ReturnType<typeof TestBed.createComponent<SettingsWindowComponent>>;
  let element: HTMLElement;

  async function open(stored: AppSettings | string): Promise<SettingsWindowComponent> {
    if (typeof stored === 'string') shell.failCommand('get_settings', stored);
    else shell.onCommand('get_settings', stored);
    fixture = TestBed.createComponent(SettingsWindowComponent);
    element = fixture.nativeElement;
    await shell.settle();
    await fixture.whenStable();
    return fixture.componentInstance;
  }

  const input = (id: string) => element.querySelector<HTMLInputElement>('#' + id)!;
  const button = (text: string) =>
    [...element.querySelectorAll('button')].find((b) => b.textContent!.trim() === text)!;

  beforeEach(() => {
    shell = installFakeBridge();
    vi.spyOn(console, 'info').mockImplementation(() => undefined);
  });
  afterEach(() => {
    uninstallFakeBridge();
    vi.restoreAllMocks();
  });

  it('shows the defaults when the settings cannot be read', async () => {
    const failed = await open('pas de réglages');
    expect(failed.form.getRawValue()).toEqual({
      autoAdvanceEnabled: true,
      autoAdvanceDelaySecs: 5,
      exportHdMaxSizeMb: 5,
      exportLdMaxWidth: 600,
      exportLdMaxHeight: 800,
    });
  });

  it('shows the stored values once loaded', async () => {
    const loaded = await open(STORED);
    expect(loaded.form.getRawValue()).toEqual(STORED);
    expect(element.textContent).toContain("Délai avant l'avance automatique : 2.5 s");
    expect(input('hd-max-size-input').value).toBe('8');
    expect(input('ld-max-width-input').value).toBe('640');
    expect(input('ld-max-height-input').value).toBe('960');
  });

  it('shows the labels, bounds and the two buttons', async () => {
    await open(STORED);
    const text = element.textContent!.replace(/\s+/g, ' ');
    for (const label of [
      "Avancer automatiquement à l'élève suivant après une capture",
      'Export',
      'Taille max HD (Mo)',
      'Largeur max LD (px)',
      'Hauteur max LD (px)',
    ]) {
      expect(text).toContain(label);
    }
    const slider = input('auto-advance-delay-slider');
    expect([slider.min, slider.max, slider.step]).toEqual(['0', '5', '0.5']);
    expect([input('hd-max-size-input').min, input('hd-max-size-input').max, input('hd-max-size-input').step]).toEqual([
      '0.5',
      '50',
      '0.5',
    ]);
    expect([input('ld-max-width-input').min, input('ld-max-width-input').max, input('ld-max-width-input').step]).toEqual([
      '100',
      '4000',
      '10',
    ]);
    expect(button('Enregistrer')).toBeTruthy();
    expect(button('Annuler')).toBeTruthy();
  });

  it('greys the delay with the checkbox and still saves its value', async () => {
    const settings = await open(STORED);
    shell.onCommand('save_settings', null);
    settings.form.controls.autoAdvanceEnabled.setValue(false);
    await fixture.whenStable();
    expect(input('auto-advance-delay-slider').disabled).toBe(true);
    await settings.save();
    expect(shell.invocations('save_settings')).toEqual([{ settings: { ...STORED, autoAdvanceEnabled: false } }]);
    expect(shell.ops('window.hide')).toHaveLength(1);
    settings.form.controls.autoAdvanceEnabled.setValue(true);
    await fixture.whenStable();
    expect(input('auto-advance-delay-slider').disabled).toBe(false);
  });

  it('says "champ requis" under an emptied field and sends null for it', async () => {
    const settings = await open(STORED);
    shell.failCommand('save_settings', 'invalid type: null, expected f64');
    const hd = input('hd-max-size-input');
    hd.value = '';
    hd.dispatchEvent(new Event('input'));
    hd.dispatchEvent(new Event('blur'));
    await fixture.whenStable();
    expect(element.textContent).toContain('champ requis');
    button('Enregistrer').click();
    await shell.settle();
    expect(shell.emitted('settings-changed')).toEqual([{ ...STORED, exportHdMaxSizeMb: null }]);
    expect(shell.ops('window.hide')).toHaveLength(0);
    expect(settings.form.controls.exportLdMaxWidth.value).toBe(640);
  });

  it('hides on "Annuler" without saving or resetting, and hides instead of closing', async () => {
    const settings = await open(STORED);
    expect(shell.ops('window.interceptClose')).toEqual([{ op: 'window.interceptClose', enabled: true }]);
    settings.form.controls.exportLdMaxWidth.setValue(1000);
    button('Annuler').click();
    await shell.settle();
    shell.fire('velmora://close-requested', null);
    await shell.settle();
    expect(shell.ops('window.hide')).toHaveLength(2);
    expect(shell.invocations('save_settings')).toEqual([]);
    expect(settings.form.controls.exportLdMaxWidth.value).toBe(1000);
  });

  it('keeps the form when another window announces new values', async () => {
    const settings = await open(STORED);
    shell.fire('settings-changed', { ...STORED, exportLdMaxWidth: 3000 });
    await fixture.whenStable();
    expect(settings.form.controls.exportLdMaxWidth.value).toBe(640);
  });

  it('sizes its window to 420 wide and the content height plus 50, then logs the size', async () => {
    await open(STORED);
    const [size] = shell.ops('window.setSize');
    expect(size['width']).toBe(420);
    expect(size['height']).toBe(50); // jsdom lays out nothing: the content is 0 high
    expect(shell.ops('log')).toEqual([{ op: 'log', level: 3, message: 'settings {"width":420,"height":50}' }]);
  });
});
