import { TestBed } from '@angular/core/testing';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AppSubmenu } from '../bridge';
import { NotificationService } from '../shared/notifications';
import { FakeBridge, installFakeBridge, uninstallFakeBridge } from '../testing/fake-bridge';
import { AppMenuService, DEV_MODE } from './app-menu.service';

function setUp(devMode: boolean) {
  const shell = installFakeBridge();
  const notify = vi.fn();
  TestBed.configureTestingModule({
    providers: [
      { provide: DEV_MODE, useValue: devMode },
      { provide: NotificationService, useValue: { error: notify } },
    ],
  });
  return { shell, notify, menu: TestBed.inject(AppMenuService) };
}

function lastMenu(shell: FakeBridge): AppSubmenu[] {
  const installs = shell.ops('menu.setAppMenu');
  return installs[installs.length - 1]['submenus'] as AppSubmenu[];
}

function entries(submenu: AppSubmenu): string[] {
  return submenu.items.map((item) => ('separator' in item ? '---' : item.text));
}

describe('AppMenuService', () => {
  afterEach(() => uninstallFakeBridge());

  it('has three entries and a separator in a release build, once however often initialized', async () => {
    const { shell, menu } = setUp(false);
    await menu.initialize();
    await menu.initialize();
    expect(shell.ops('menu.setAppMenu')).toHaveLength(1);
    const [application] = lastMenu(shell);
    expect(application.label).toBe('Application');
    expect(application.items).toEqual([
      { id: 'open-shoot', text: 'Ouvrir un shoot existant…', accelerator: 'CmdOrCtrl+O' },
      { separator: true },
      { id: 'settings', text: 'Réglages', accelerator: 'CmdOrCtrl+,' },
      { id: 'third-party-licenses', text: 'Licences tierces…' },
    ]);
  });

  it('adds "Logs" last in a development build', async () => {
    const { shell, menu } = setUp(true);
    await menu.initialize();
    expect(entries(lastMenu(shell)[0])).toEqual([
      'Ouvrir un shoot existant…',
      '---',
      'Réglages',
      'Licences tierces…',
      'Logs',
    ]);
  });

  it('appends the school submenus after "Application" while a school is open, and removes them', async () => {
    const { shell, menu } = setUp(false);
    menu.setShowEcoleSpecificMenuItems(true); // before the bar exists: only remembered
    expect(shell.ops('menu.setAppMenu')).toHaveLength(0);
    await menu.initialize();
    expect(lastMenu(shell).map((s) => s.label)).toEqual(['Application', 'Élèves', 'Exporter']);
    expect(lastMenu(shell)[1].items).toEqual([
      { id: 'import-eleves', text: 'Importer des élèves', accelerator: 'CmdOrCtrl+I' },
    ]);
    expect(lastMenu(shell)[2].items).toEqual([
      { id: 'export-eleve', text: "Exporter l'élève…" },
      { id: 'export-classe', text: 'Exporter la classe…' },
      { id: 'export-ecole', text: "Exporter l'école…", accelerator: 'CmdOrCtrl+E' },
      { id: 'export-pdf-classe', text: 'Exporter le trombinoscope PDF (classe)…' },
      { id: 'export-pdf-ecole', text: 'Exporter le trombinoscope PDF (école)…', accelerator: 'CmdOrCtrl+P' },
    ]);
    menu.setShowEcoleSpecificMenuItems(false);
    await shell.settle();
    expect(lastMenu(shell).map((s) => s.label)).toEqual(['Application']);
    menu.setShowEcoleSpecificMenuItems(false);
    expect(shell.ops('menu.setAppMenu')).toHaveLength(2);
  });

  describe('menu entries', () => {
    let shell: FakeBridge;
    let notify: ReturnType<typeof vi.fn>;
    let menu: AppMenuService;

    beforeEach(async () => {
      ({ shell, notify, menu } = setUp(true));
      await menu.initialize();
    });

    async function choose(id: string): Promise<void> {
      shell.fire('velmora://menu', { id });
      await shell.settle();
    }

    it('opens a shoot from the menu; a new object each time, even for the same folder', async () => {
      shell.onCommand('open_shoot', (a: Record<string, unknown>) => ({ nom: 'École A', folder: a['folder'] }));
      shell.dialogAnswers.push('/shoots/a', '/shoots/a');
      await choose('open-shoot');
      const first = menu.shootOpened();
      expect(first).toEqual({ nom: 'École A', folder: '/shoots/a' });
      await choose('open-shoot');
      expect(menu.shootOpened()).toEqual(first);
      expect(menu.shootOpened()).not.toBe(first);
    });

    it('does nothing when the folder dialog is cancelled', async () => {
      await choose('open-shoot');
      expect(shell.invocations('open_shoot')).toEqual([]);
      expect(menu.shootOpened()).toBeNull();
      expect(notify).not.toHaveBeenCalled();
    });

    it('notifies the failures of opening a shoot and of the licences', async () => {
      shell.dialogAnswers.push('/vide');
      shell.failCommand('open_shoot', 'Pas de shoot.db ici');
      shell.failOp('openResource', 'Aucune application');
      await choose('open-shoot');
      await choose('third-party-licenses');
      expect(notify.mock.calls).toEqual([
        ["Impossible d'ouvrir le shoot", 'Pas de shoot.db ici'],
        ["Impossible d'ouvrir les licences tierces", 'Aucune application'],
      ]);
      expect(shell.ops('openResource')[0]['name']).toBe('THIRD-PARTY-LICENSES.txt');
    });

    it('creates a window at its first opening and later shows and focuses it', async () => {
      await choose('settings');
      expect(shell.ops('window.create')).toEqual([
        {
          op: 'window.create',
          label: 'settings-window',
          url: '/#settings-window',
          title: 'Paramètres',
          width: 600,
          height: 400,
        },
      ]);
      await choose('settings');
      expect(shell.ops('window.create')).toHaveLength(1);
      const after = shell.requests.slice(-2).map((r) => [r.op, r['label']]);
      expect(after).toEqual([
        ['window.show', 'settings-window'],
        ['window.focus', 'settings-window'],
      ]);
    });

    it('writes only a console line when a window cannot be created', async () => {
      const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
      shell.failOp('window.create', 'plus de place');
      await choose('logs');
      expect(error).toHaveBeenCalledWith("Impossible d'ouvrir la fenêtre Logs :", 'plus de place');
      expect(notify).not.toHaveBeenCalled();
      error.mockRestore();
    });

    it.each([
      ['export-eleve', 'export-eleve-window', "Exporter l'élève"],
      ['export-classe', 'export-classe-window', 'Exporter la classe'],
      ['export-ecole', 'export-ecole-window', "Exporter l'école"],
      ['export-pdf-classe', 'export-pdf-classe-window', 'Exporter le trombinoscope (classe)'],
      ['export-pdf-ecole', 'export-pdf-ecole-window', 'Exporter le trombinoscope (école)'],
    ])('"%s" opens the %s window titled %j', async (id, label, title) => {
      await choose(id);
      expect(shell.ops('window.create')).toEqual([
        { op: 'window.create', label, url: '/#' + label, title, width: 600, height: 400 },
      ]);
    });

    it('opens the import window from "Importer des élèves"', async () => {
      await choose('import-eleves');
      expect(shell.ops('window.create')[0]['label']).toBe('import-wizard');
    });
  });
});
