import { Type } from '@angular/core';

export type RootLoader = () => Promise<Type<unknown>>;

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

/** Each window loads only its own root. */
const SECONDARY_ROOTS: Record<string, RootLoader> = {
  'import-wizard': () =>
    import('./windows/import-wizard/import-window.component').then((m) => m.ImportWindowComponent),
  'settings-window': () =>
    import('./windows/settings/settings-window.component').then((m) => m.SettingsWindowComponent),
  'logs-window': () => import('./windows/logs/logs-window.component').then((m) => m.LogsWindowComponent),
  'export-eleve-window': loadExportWindow,
  'export-classe-window': loadExportWindow,
  'export-ecole-window': loadExportWindow,
  'export-pdf-classe-window': loadPdfExportWindow,
  'export-pdf-ecole-window': loadPdfExportWindow,
};

const MAIN_ROUTE: WindowRoute = {
  label: MAIN_LABEL,
  load: () => import('./main/main-root.component').then((m) => m.MainRootComponent),
};

/** Picks the root for a fragment ("#" included); anything unknown is the main window. */
export function resolveRoute(hash: string): WindowRoute {
  for (const [label, load] of Object.entries(SECONDARY_ROOTS)) {
    if (hash === '#' + label) return { label, load };
  }
  return MAIN_ROUTE;
}
