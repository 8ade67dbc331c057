import { TestBed } from '@angular/core/testing';
import { afterEach, describe, expect, it } from 'vitest';
import { startupStep } from './app.config';
import { DEV_MODE } from './services/app-menu.service';
import { installFakeBridge, uninstallFakeBridge } from './testing/fake-bridge';

describe('startupStep', () => {
  afterEach(() => uninstallFakeBridge());

  it.each([
    ['main', 1],
    ['settings-window', 0],
  ])('in %s loads the settings without waiting and installs %i menu bar', async (label, menus) => {
    const shell = installFakeBridge();
    TestBed.configureTestingModule({ providers: [{ provide: DEV_MODE, useValue: false }] });
    let answer: (value: unknown) => void = () => undefined;
    shell.onCommand('get_settings', () => new Promise((resolve) => (answer = resolve)));
    // The settings reply never comes before the step ends.
    await TestBed.runInInjectionContext(startupStep(label));
    expect(shell.invocations('get_settings')).toHaveLength(1);
    expect(shell.ops('menu.setAppMenu')).toHaveLength(menus);
    answer(null);
  });
});
