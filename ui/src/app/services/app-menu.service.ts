import { InjectionToken, Injectable, inject, isDevMode, signal } from '@angular/core';
import { AppMenuEntry, AppSubmenu, Bridge, SHELL_EVENT_MENU, failureText } from '../bridge';
import { OpenedShoot } from '../models/models';
import { PageWindow, WINDOWS, fragmentOf } from '../routes';
import { NotificationService } from '../shared/notifications';
import { BackendService } from './backend.service';
import { ImportElevesService } from './import-eleves.service';

/** Whether this is a development build; the "Logs" entry exists only there. */
export const DEV_MODE = new InjectionToken<boolean>('DEV_MODE', {
  providedIn: 'root',
  factory: () => isDevMode(),
});

export const THIRD_PARTY_LICENSES = 'THIRD-PARTY-LICENSES.txt';

interface WindowEntry {
  /** Menu entry id. */
  id: string;
  text: string;
  accelerator?: string;
  window: PageWindow;
}

/** The "Exporter" entries, in menu order, and the window each one opens. */
const EXPORT_ENTRIES: readonly WindowEntry[] = [
  { id: 'export-eleve', text: "Exporter l'élève…", window: WINDOWS.exportEleve },
  { id: 'export-classe', text: 'Exporter la classe…', window: WINDOWS.exportClasse },
  { id: 'export-ecole', text: "Exporter l'école…", accelerator: 'CmdOrCtrl+E', window: WINDOWS.exportEcole },
  { id: 'export-pdf-classe', text: 'Exporter le trombinoscope PDF (classe)…', window: WINDOWS.exportPdfClasse },
  {
    id: 'export-pdf-ecole',
    text: 'Exporter le trombinoscope PDF (école)…',
    accelerator: 'CmdOrCtrl+P',
    window: WINDOWS.exportPdfEcole,
  },
];

/** The main window's menu bar and the windows its entries open. */
@Injectable({ providedIn: 'root' })
export class AppMenuService {
  private readonly bridge = inject(Bridge);
  private readonly backend = inject(BackendService);
  private readonly importEleves = inject(ImportElevesService);
  private readonly notifications = inject(NotificationService);
  private readonly devMode = inject(DEV_MODE);

  private initialized = false;
  private applicationSubmenu: AppSubmenu | null = null;
  private elevesSubmenu: AppSubmenu | null = null;
  private exportSubmenu: AppSubmenu | null = null;
  private readonly showEcoleSpecific = signal(false);
  /** Whether the school-specific submenus are in the menu bar. */
  readonly showEcoleSpecificMenuItems = this.showEcoleSpecific.asReadonly();

  private readonly opened = signal<OpenedShoot | null>(null);
  /** The last shoot opened through the menu; a new object each time. */
  readonly shootOpened = this.opened.asReadonly();

  private readonly actions: Record<string, () => void> = {
    'open-shoot': () => void this.openShootFromMenu(),
    settings: () => this.openWindow(WINDOWS.settings),
    'third-party-licenses': () => void this.openLicenses(),
    logs: () => this.openWindow(WINDOWS.logs),
    'import-eleves': () =>
      void this.importEleves.openImportWizardWindow().catch((err) =>
        console.error(`Impossible d'ouvrir la fenêtre ${WINDOWS.importWizard.title} :`, failureText(err)),
      ),
    ...Object.fromEntries(
      EXPORT_ENTRIES.map(({ id, window }) => [id, () => this.openWindow(window)]),
    ),
  };

  /** Builds and installs the menu bar; later calls do nothing. */
  async initialize(): Promise<void> {
    if (this.initialized) return;
    this.initialized = true;

    const applicationItems: AppMenuEntry[] = [
      { id: 'open-shoot', text: 'Ouvrir un shoot existant…', accelerator: 'CmdOrCtrl+O' },
      { separator: true },
      { id: 'settings', text: 'Réglages', accelerator: 'CmdOrCtrl+,' },
      { id: 'third-party-licenses', text: 'Licences tierces…' },
    ];
    if (this.devMode) applicationItems.push({ id: 'logs', text: 'Logs' });
    this.applicationSubmenu = { id: 'application', label: 'Application', items: applicationItems };
    this.elevesSubmenu = {
      id: 'eleves',
      label: 'Élèves',
      items: [{ id: 'import-eleves', text: 'Importer des élèves', accelerator: 'CmdOrCtrl+I' }],
    };
    this.exportSubmenu = {
      id: 'exporter',
      label: 'Exporter',
      items: EXPORT_ENTRIES.map(({ id, text, accelerator }) =>
        accelerator ? { id, text, accelerator } : { id, text },
      ),
    };

    await this.bridge.listen<{ id: string }>(SHELL_EVENT_MENU, ({ id }) => this.actions[id]?.());
    await this.install();
  }

  setShowEcoleSpecificMenuItems(show: boolean): void {
    if (this.showEcoleSpecific() === show) return;
    this.showEcoleSpecific.set(show);
    if (this.initialized) void this.install().catch((err) => console.error(failureText(err)));
  }

  /** Shows and focuses the window with that label, or creates it at its registered size. */
  openWindow(window: PageWindow): void {
    const { label, title, width, height } = window;
    void (async () => {
      if (await this.bridge.windowExists(label)) {
        await this.bridge.showWindow(label);
        await this.bridge.focusWindow(label);
        return;
      }
      await this.bridge.createWindow({ label, url: '/' + fragmentOf(window), title, width, height });
    })().catch((err) => console.error(`Impossible d'ouvrir la fenêtre ${title} :`, failureText(err)));
  }

  private install(): Promise<void> {
    const submenus: AppSubmenu[] = [this.applicationSubmenu!];
    if (this.showEcoleSpecific()) submenus.push(this.elevesSubmenu!, this.exportSubmenu!);
    return this.bridge.setAppMenu(submenus);
  }

  private async openShootFromMenu(): Promise<void> {
    try {
      const folder = await this.backend.chooseDirectory();
      if (!folder) return;
      this.opened.set(await this.backend.openShoot(folder));
    } catch (err) {
      this.notifications.error("Impossible d'ouvrir le shoot", failureText(err));
    }
  }

  private async openLicenses(): Promise<void> {
    try {
      await this.bridge.openResource(THIRD_PARTY_LICENSES);
    } catch (err) {
      this.notifications.error("Impossible d'ouvrir les licences tierces", failureText(err));
    }
  }
}
