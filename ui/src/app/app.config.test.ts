import { TestBed } from '@angular/core/testing';
import { afterEach, describe, expect, it } from 'vitest';
import { WebkitTransport } from './bridge';
import { startupStep } from './app.config';
import { DEV_MODE } from './services/app-menu.service';
import { installFakeBridge, uninstallFakeBridge } from './testing/fake-bridge';

describe('startupStep', () => {
  afterEach(() => uninstallFakeBridge());

  // The window's label decides, whatever root its fragment chose: a stray window on the main
  // root must not rebuild the main window's menu bar.
  it.each<[string | null, number]>([
    ['main', 1],
    ['settings-window', 0],
    ['stray', 0],
    ['Main', 0],
    [null, 0],
  ])('in window %j loads the settings without waiting and installs %i menu bar', async (label, menus) => {
    const shell = installFakeBridge();
    shell.label = label;
    TestBed.configureTestingModule({ providers: [{ provide: DEV_MODE, useValue: false }] });
    let answer: (value: unknown) => void = () => undefined;
    shell.onCommand('get_settings', () => new Promise((resolve) => (answer = resolve)));
    // The settings reply never comes before the step ends.
    await TestBed.runInInjectionContext(startupStep);
    expect(shell.invocations('get_settings')).toHaveLength(1);
    expect(shell.ops('menu.setAppMenu')).toHaveLength(menus);
    answer(null);
  });
});

describe('WebkitTransport.windowLabel', () => {
  it.each<[unknown, string | null]>([
    ['main', 'main'],
    ['import-wizard', 'import-wizard'],
    [undefined, null],
    [42, null],
  ])('reads %j from the shell as %j', (given, expected) => {
    const host = given === undefined ? {} : { __velmoraLabel: given };
    expect(new WebkitTransport(host).windowLabel()).toBe(expected);
  });
});
