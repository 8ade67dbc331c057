import { Type } from '@angular/core';
import { describe, expect, it } from 'vitest';
import { MainRootComponent } from './main/main-root.component';
import { resolveRoute } from './roots';
import { ImportWindowComponent } from './windows/import-wizard/import-window.component';
import { LogsWindowComponent } from './windows/logs/logs-window.component';
import { ExportWindowComponent } from './windows/export/export-window.component';
import { PdfExportWindowComponent } from './windows/pdf-export/pdf-export-window.component';
import { SettingsWindowComponent } from './windows/settings/settings-window.component';

describe('resolveRoute', () => {
  it.each<[string, string, Type<unknown>]>([
    ['#import-wizard', 'import-wizard', ImportWindowComponent],
    ['#settings-window', 'settings-window', SettingsWindowComponent],
    ['#logs-window', 'logs-window', LogsWindowComponent],
    ['#export-eleve-window', 'export-eleve-window', ExportWindowComponent],
    ['#export-classe-window', 'export-classe-window', ExportWindowComponent],
    ['#export-ecole-window', 'export-ecole-window', ExportWindowComponent],
    ['#export-pdf-classe-window', 'export-pdf-classe-window', PdfExportWindowComponent],
    ['#export-pdf-ecole-window', 'export-pdf-ecole-window', PdfExportWindowComponent],
    ['', 'main', MainRootComponent],
    ['#', 'main', MainRootComponent],
    ['#main', 'main', MainRootComponent],
    ['#settings', 'main', MainRootComponent],
    ['#Settings-window', 'main', MainRootComponent],
    ['#settings-window/', 'main', MainRootComponent],
    ['settings-window', 'main', MainRootComponent],
    ['#export-window', 'main', MainRootComponent],
    ['#export-pdf-window', 'main', MainRootComponent],
    ['#export-eleve-window?x', 'main', MainRootComponent],
  ])('%j starts the %s window root', async (hash, label, root) => {
    const route = resolveRoute(hash);
    expect(route.label).toBe(label);
    expect(await route.load()).toBe(root);
  });
});
