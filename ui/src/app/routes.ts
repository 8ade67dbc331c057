import { Type } from '@angular/core';

export type RootLoader = () => Promise<Type<unknown>>;

/** One window of the page: what the route table, the menu and the window opening share. */
export interface PageWindow {
  /** The window's label, which is also its fragment without "#". */
  label: string;
  /** The title given at creation. */
  title: string;
  /** Size at creation, in logical pixels; each root may size its window again. */
  width: number;
  height: number;
  load: RootLoader;
}

export interface WindowRoute {
  /** The window's label: its fragment without "#", or "main". */
  label: string;
  load: RootLoader;
}

export const MAIN_LABEL = 'main';

function loadExportWindow(): Promise<Type<unknown>> {
  return import('./windows/export/export-window.component').then((m) => m.ExportWindowComponent);
}

function loadPdfExportWindow(): Promise<Type<unknown>> {
  return import('./windows/pdf-export/pdf-export-window.component').then((m) => m.PdfExportWindowComponent);
}

/** The size of a secondary window unless it says otherwise. */
export const DEFAULT_WINDOW_SIZE = { width: 600, height: 400 } as const;

const exportWindow = (label: string, title: string, load: RootLoader): PageWindow => ({
  label,
  title,
  ...DEFAULT_WINDOW_SIZE,
  load,
});

/** The secondary windows; each loads only its own root. */
export const WINDOWS = {
  importWizard: {
    label: 'import-wizard',
    title: 'Importer des élèves',
    width: 1730,
    height: 700,
    load: () => import('./windows/import-wizard/import-window.component').then((m) => m.ImportWindowComponent),
  },
  settings: {
    label: 'settings-window',
    title: 'Paramètres',
    ...DEFAULT_WINDOW_SIZE,
    load: () => import('./windows/settings/settings-window.component').then((m) => m.SettingsWindowComponent),
  },
  logs: {
    label: 'logs-window',
    title: 'Logs',
    ...DEFAULT_WINDOW_SIZE,
    load: () => import('./windows/logs/logs-window.component').then((m) => m.LogsWindowComponent),
  },
  exportEleve: exportWindow('export-eleve-window', "Exporter l'élève", loadExportWindow),
  exportClasse: exportWindow('export-classe-window', 'Exporter la classe', loadExportWindow),
  exportEcole: exportWindow('export-ecole-window', "Exporter l'école", loadExportWindow),
  exportPdfClasse: exportWindow('export-pdf-classe-window', 'Exporter le trombinoscope (classe)', loadPdfExportWindow),
  exportPdfEcole: exportWindow('export-pdf-ecole-window', 'Exporter le trombinoscope (école)', loadPdfExportWindow),
} as const satisfies Record<string, PageWindow>;

const MAIN_ROUTE: WindowRoute = {
  label: MAIN_LABEL,
  load: () => import('./main/main-root.component').then((m) => m.MainRootComponent),
};

/** Picks the root for a fragment ("#" included); anything unknown is the main window. */
export function resolveRoute(hash: string): WindowRoute {
  return Object.values<PageWindow>(WINDOWS).find((w) => hash === '#' + w.label) ?? MAIN_ROUTE;
}
