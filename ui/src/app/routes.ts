// The registry of the page's windows. It is plain data and imports nothing, so that leaf code
// (the menu, the import window's opening, the export windows' scope) can read it without pulling
// in the roots; the roots themselves are in roots.ts, which only the page's entry point loads.

/** One secondary window of the page: what the route table, the menu and the window opening share. */
export interface PageWindow {
  /** The window's label, which is also its fragment without "#". */
  readonly label: string;
  /** The title given at creation. */
  readonly title: string;
  /** Size at creation, in logical pixels; each root may size its window again. */
  readonly width: number;
  readonly height: number;
}

export const MAIN_LABEL = 'main';

/** The size of a secondary window unless it says otherwise. */
const DEFAULT_WINDOW_SIZE = { width: 600, height: 400 } as const;

/** The secondary windows; a window is added here, then given its root in roots.ts. */
export const WINDOWS = {
  importWizard: { label: 'import-wizard', title: 'Importer des élèves', width: 1730, height: 700 },
  settings: { label: 'settings-window', title: 'Paramètres', ...DEFAULT_WINDOW_SIZE },
  logs: { label: 'logs-window', title: 'Logs', ...DEFAULT_WINDOW_SIZE },
  exportEleve: { label: 'export-eleve-window', title: "Exporter l'élève", ...DEFAULT_WINDOW_SIZE },
  exportClasse: { label: 'export-classe-window', title: 'Exporter la classe', ...DEFAULT_WINDOW_SIZE },
  exportEcole: { label: 'export-ecole-window', title: "Exporter l'école", ...DEFAULT_WINDOW_SIZE },
  exportPdfClasse: {
    label: 'export-pdf-classe-window',
    title: 'Exporter le trombinoscope (classe)',
    ...DEFAULT_WINDOW_SIZE,
  },
  exportPdfEcole: {
    label: 'export-pdf-ecole-window',
    title: 'Exporter le trombinoscope (école)',
    ...DEFAULT_WINDOW_SIZE,
  },
} as const satisfies Record<string, PageWindow>;

/** The label of every window the page can start in: the secondary ones and the main one. */
export type PageLabel = (typeof WINDOWS)[keyof typeof WINDOWS]['label'] | typeof MAIN_LABEL;

/** The fragment, "#" included, that starts a window's root. */
export function fragmentOf(window: PageWindow): string {
  return '#' + window.label;
}

/**
 * The window a fragment ("#" included) stands for: only an exact match names a secondary
 * window, anything else is the main one.
 */
export function routeLabel(hash: string): PageLabel {
  return Object.values(WINDOWS).find((w) => hash === fragmentOf(w))?.label ?? MAIN_LABEL;
}
