import { ApplicationRef, Type } from '@angular/core';
import { TestBed } from '@angular/core/testing';
import { afterEach, describe, expect, it } from 'vitest';
import { WebkitTransport } from './bridge';
import { KIT_DEFAULTS, startupStep } from './app.config';
import { ShootHomeComponent } from './home/shoot-home.component';
import { DEV_MODE } from './services/app-menu.service';
import { NotificationService } from './shared/notifications';
import { installFakeBridge, uninstallFakeBridge } from './testing/fake-bridge';
import { ExportWindowComponent } from './windows/export/export-window.component';
import { ImportWizardComponent } from './windows/import-wizard/import-wizard.component';
import { PdfExportWindowComponent } from './windows/pdf-export/pdf-export-window.component';
import { SettingsWindowComponent } from './windows/settings/settings-window.component';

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

describe('KIT_DEFAULTS', () => {
  afterEach(() => uninstallFakeBridge());

  // Each screen's buttons, filled and outlined alike, take the colours of the stylesheet.
  it.each<[string, Type<unknown>]>([
    ['the shoot home', ShootHomeComponent],
    ['the import wizard', ImportWizardComponent],
    ['the settings window', SettingsWindowComponent],
    ['the export window', ExportWindowComponent],
    ['the contact-sheet window', PdfExportWindowComponent],
  ])('give every button of %s the primary colour class', async (_screen, root) => {
    installFakeBridge();
    TestBed.configureTestingModule({ providers: KIT_DEFAULTS });
    const fixture = TestBed.createComponent(root);
    await fixture.whenStable();
    const buttons = [...(fixture.nativeElement as HTMLElement).querySelectorAll('button')];
    expect(buttons.length).toBeGreaterThan(0);
    for (const button of buttons) expect(button.classList).toContain('mat-primary');
  });

  it('give the close button of a notification the primary colour class', async () => {
    installFakeBridge();
    TestBed.configureTestingModule({ providers: KIT_DEFAULTS });
    TestBed.inject(NotificationService).error('Titre', 'texte');
    await TestBed.inject(ApplicationRef).whenStable();
    const close = document.querySelector('app-error-notification button');
    expect(close?.classList).toContain('mat-primary');
  });
});
