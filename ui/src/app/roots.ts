// The root component of each window, loaded on demand so that a window's bundle holds its own
// screen only. Only the page's entry point imports this table: the roots import the services,
// which read the registry, and the registry must not lead back here.

import { Type } from '@angular/core';
import { MAIN_LABEL, PageLabel, WINDOWS, routeLabel } from './routes';

type RootLoader = () => Promise<Type<unknown>>;

interface WindowRoute {
  label: PageLabel;
  load: RootLoader;
}

const loadExportWindow: RootLoader = () =>
  import('./windows/export/export-window.component').then((m) => m.ExportWindowComponent);

const loadPdfExportWindow: RootLoader = () =>
  import('./windows/pdf-export/pdf-export-window.component').then((m) => m.PdfExportWindowComponent);

// Keyed by every label of the registry: a window without a root here does not compile.
const ROOTS = {
  [MAIN_LABEL]: () => import('./main/main-root.component').then((m) => m.MainRootComponent),
  [WINDOWS.importWizard.label]: () =>
    import('./windows/import-wizard/import-window.component').then((m) => m.ImportWindowComponent),
  [WINDOWS.settings.label]: () =>
    import('./windows/settings/settings-window.component').then((m) => m.SettingsWindowComponent),
  [WINDOWS.logs.label]: () => import('./windows/logs/logs-window.component').then((m) => m.LogsWindowComponent),
  [WINDOWS.exportEleve.label]: loadExportWindow,
  [WINDOWS.exportClasse.label]: loadExportWindow,
  [WINDOWS.exportEcole.label]: loadExportWindow,
  [WINDOWS.exportPdfClasse.label]: loadPdfExportWindow,
  [WINDOWS.exportPdfEcole.label]: loadPdfExportWindow,
} as const satisfies Record<PageLabel, RootLoader>;

/** Picks the root for a fragment ("#" included); anything unknown is the main window. */
export function resolveRoute(hash: string): WindowRoute {
  const label = routeLabel(hash);
  return { label, load: ROOTS[label] };
}
