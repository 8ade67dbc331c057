import { ComponentFixture, TestBed } from '@angular/core/testing';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { MatSelect } from '@angular/material/select';
import { AppSettings, CaptureEvent, LogEntry } from '../models/models';
import { DEFAULT_SETTINGS } from '../services/settings.service';
import { NotificationService } from '../shared/notifications';
import { FakeBridge, installFakeBridge, uninstallFakeBridge } from '../testing/fake-bridge';
import { ABSENT_IMAGE, FakeShoot, eleve } from '../testing/fake-shoot';
import { WorkspaceComponent } from './workspace.component';

const FOLDER = '/photos/École A';
const asset = (path: string) => 'asset://localhost/' + encodeURIComponent(path);

// CM1 in the core's order: Durand Bruno (2), Martin Alice (1), Petit Chloé (3).
function newShoot(): FakeShoot {
  const cm2 = { classeId: 2, classeNom: 'CM2' };
  return new FakeShoot(
    [
      { id: 1, nom: 'CM1' },
      { id: 2, nom: 'CM2' },
    ],
    [eleve(1, 'Alice', 'Martin'), eleve(2, 'Bruno', 'Durand', { sexe: 'M' }), eleve(3, 'Chloé', 'Petit'), eleve(4, 'Dan', 'Roux', cm2)],
  );
}

describe('WorkspaceComponent', () => {
  let shell: FakeBridge;
  let shoot: FakeShoot;
  let settings: AppSettings;
  let notify: ReturnType<typeof vi.fn>;
  let fixture: ComponentFixture<WorkspaceComponent>;
  let ws: WorkspaceComponent;
  let element: HTMLElement;

  /** Lets replies, events and due timers run, then renders. */
  async function flush(): Promise<void> {
    for (let i = 0; i < 20; i++) await vi.advanceTimersByTimeAsync(0);
    fixture.detectChanges();
  }
  async function wait(ms: number): Promise<void> {
    await vi.advanceTimersByTimeAsync(ms);
    await flush();
  }
  const logged = () => (shell.emitted('log-entry-added') as LogEntry[]).map((e) => [e.message, e.cls]);
  const nexts = () => shell.invocations('eleve_courant_next').length;
  const current = () => ws.roster.currentEleve()?.id ?? null;
  const text = (selector: string) => element.querySelector(selector)?.textContent?.replace(/\s+/g, ' ').trim();
  const fire = async (event: CaptureEvent | { type: string }) => {
    shell.fire('capture-event', event);
    await flush();
  };
  /** The core files a photo under the pupil and says so. */
  const photo = (id: number) => {
    const e = shoot.get(id);
    const path = `eleves/CM1/${e.nom}_${e.prenom}.jpg`;
    shoot.file(id, path);
    return fire({ type: 'PhotoAssigned', eleveId: id, nom: e.nom, prenom: e.prenom, path: `${FOLDER}/${path}`, previewPath: `${FOLDER}/${path}` });
  };

  beforeEach(async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    shell = installFakeBridge();
    shoot = newShoot().install(shell);
    settings = { ...DEFAULT_SETTINGS };
    shell.onCommand('get_settings', () => settings);
    for (const cmd of ['start_tethering', 'stop_tethering', 'start_complement_watching']) shell.onCommand(cmd, null);
    notify = vi.fn();
    TestBed.configureTestingModule({ providers: [{ provide: NotificationService, useValue: { error: notify } }] });
    fixture = TestBed.createComponent(WorkspaceComponent);
    fixture.componentRef.setInput('ecole', { nom: 'École A', folder: FOLDER });
    ws = fixture.componentInstance;
    element = fixture.nativeElement;
    fixture.detectChanges();
    await flush();
  });
  afterEach(() => {
    uninstallFakeBridge();
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  describe('start', () => {
    it('enters the first class at its first pupil without a photo, whatever class was active', async () => {
      expect(shell.invocations('set_classe_active')).toEqual([{ classeId: 1 }]);
      expect(ws.roster.activeClasse()?.nom).toBe('CM1');
      expect(ws.roster.eleves().map((e) => e.id)).toEqual([2, 1, 3]);
      expect(current()).toBe(2);
      expect(shell.invocations('get_settings')).toHaveLength(1);
      expect(text('.current-name')).toBe('Bruno Durand (M)');
      expect(text('.current-classe')).toBe('CM1');
      expect(text('.list-title')).toBe('Liste des élèves 0/3');
      expect(text('.photo-box')).toBe('Pas encore de photo');
      expect(text('.absent-button')).toBe('Absent');
      expect(text('.connection')).toBe('Tethering arrêté.');
      expect(element.querySelector<HTMLButtonElement>('.previous-button')!.disabled).toBe(true);
      expect(element.querySelector<HTMLButtonElement>('.next-button')!.disabled).toBe(false);
    });

    it('shows a stored photo from the shoot folder with its stamp, drawn through the brightness filter', async () => {
      shoot.file(1, 'eleves/CM1/Martin_Alice.jpg');
      shoot.get(1).photoAssignedAt = '2026-01-02 03:04:05';
      shoot.get(1).photoBrightness = -20;
      await ws.roster.jumpTo(ws.roster.eleves().find((e) => e.id === 1)!);
      await ws.roster.selectClasse(1); // reload the records
      await ws.roster.jumpTo(ws.roster.eleves().find((e) => e.id === 1)!);
      await flush();
      const img = element.querySelector<HTMLImageElement>('.photo-box img')!;
      expect(img.getAttribute('src')).toBe(asset(`${FOLDER}/eleves/CM1/Martin_Alice.jpg`) + '?t=2026-01-02%2003%3A04%3A05');
      expect(img.alt).toBe('élève');
      expect(element.querySelector('label[for=brightness-slider]')!.textContent).toBe('Luminosité de cette photo : Foncé (-20)');
      const funcs = element.querySelector('#eleve-brightness-filter')!.querySelectorAll('*');
      expect([...funcs].map((f) => [f.tagName, f.getAttribute('slope'), f.getAttribute('intercept')])).toEqual(
        [['feComponentTransfer', null, null], ...['feFuncR', 'feFuncG', 'feFuncB'].map((t) => [t, '1', String(-20 / 255)])],
      );
    });
  });

  describe('automatic move', () => {
    beforeEach(async () => {
      await photo(2);
      expect(current()).toBe(2);
    });

    it('goes to the next pupil once the delay has run out', async () => {
      expect(ws.roster.previewUrl()).toMatch(new RegExp('^' + asset(`${FOLDER}/eleves/CM1/Durand_Bruno.jpg`).replace(/[.?%]/g, '\\$&') + '\\?t=\\d+$'));
      expect(ws.roster.currentEleve()!.photoPath).toBe('eleves/CM1/Durand_Bruno.jpg');
      expect(text('.list-title')).toBe('Liste des élèves 1/3');
      await wait(4999);
      expect(nexts()).toBe(0);
      await wait(1);
      expect(nexts()).toBe(1);
      expect(current()).toBe(1);
      expect(ws.session.autoAdvanceTimer.pending).toBe(false);
    });

    it.each<[string, (ws: WorkspaceComponent) => unknown]>([
      ['"← Précédent"', (w) => w.roster.move('previous')],
      ['"Suivant →"', (w) => w.roster.move('next')],
      ['a class choice', (w) => w.roster.selectClasse(2)],
      ['a jump to a pupil', (w) => w.roster.jumpTo(w.roster.eleves()[2])],
      ['a tile of the quality grid', (w) => w.jumpFromGrid(w.roster.eleves()[2])],
      ['the right arrow', () => document.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight' }))],
      ['another shoot', () => fixture.componentRef.setInput('ecole', { nom: 'École B', folder: '/photos/École B' })],
    ])('%s cancels it', async (_, action) => {
      await action(ws);
      await flush();
      const before = nexts();
      await wait(10000);
      expect(nexts()).toBe(before);
    });

    it('the absent button, which moves on, cancels it', async () => {
      await wait(5000);
      await fire({ type: 'PhotoAssigned', eleveId: 1, nom: 'Martin', prenom: 'Alice', path: '/x.jpg', previewPath: '/x.jpg' });
      expect(ws.roster.currentEleve()!.photoPath).toBeNull(); // the core has not filed it
      await ws.roster.absentButton();
      const before = nexts();
      await wait(10000);
      expect(nexts()).toBe(before);
    });

    it.each<[string, (ws: WorkspaceComponent) => unknown]>([
      ['marking another pupil absent from the menu', (w) => w.roster.markAbsent(w.roster.eleves()[2])],
      ['clearing a photo from the menu', (w) => w.roster.clearPhoto(w.roster.eleves()[0])],
      ['deleting another pupil', (w) => (shell.confirmAnswers.push(true), w.roster.deleteEleve(w.roster.eleves()[2]))],
      ['adding a pupil', (w) => w.onAdded()],
      ['editing a pupil', (w) => w.onSaved(w.roster.eleves()[1])],
      ['the brightness slider', (w) => (w.brightness.drag(30), w.brightness.release())],
      ['the search', (w) => w.roster.searchQuery.set('zzz')],
      ['switching views', (w) => w.qualityView.set(true)],
      ['stopping the capture', (w) => w.session.stopTethering()],
      ['the capture stopping', () => fire({ type: 'TetheringStopped' })],
      ['a key while typing', () => element.querySelector('#search-input')!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }))],
    ])('%s leaves it pending', async (_, action) => {
      await action(ws);
      await flush();
      expect(nexts()).toBe(0);
      await wait(5000);
      expect(nexts()).toBe(1);
    });

    it('restarts from a second photo', async () => {
      await wait(3000);
      await photo(2);
      await wait(4000);
      expect(nexts()).toBe(0);
      await wait(1000);
      expect(nexts()).toBe(1);
    });
  });

  it('moves right after the photo with a delay of 0', async () => {
    shell.fire('settings-changed', { ...settings, autoAdvanceDelaySecs: 0 });
    await photo(2);
    expect(nexts()).toBe(1);
    expect(current()).toBe(1);
  });

  it('stays on the pupil with automatic advance off, which then shows its photo', async () => {
    shell.fire('settings-changed', { ...settings, autoAdvanceEnabled: false });
    await photo(2);
    await wait(10000);
    expect(nexts()).toBe(0);
    expect(current()).toBe(2);
    expect(text('.absent-button')).toBe('Annuler la photo');
    expect(text('.list-title')).toBe('Liste des élèves 1/3');
    expect(element.querySelector('.row.current mat-pseudo-checkbox')!.classList).toContain('mat-pseudo-checkbox-checked');
    expect(ws.roster.classes().find((c) => c.id === 1)!.elevesAvecPhoto).toBe(1);
    expect(element.querySelector('mat-select')!.textContent).toContain('CM1 (1/3)');
  });

  describe('capture events', () => {
    beforeEach(() => {
      ws.session.sessionStarted.set(true);
      ws.session.stoppingTethering.set(true);
      ws.session.capturingPhoto.set(true);
      ws.session.watchedFolder.set('/w');
    });
    const state = () => ({
      session: ws.session.sessionStarted(),
      stopping: ws.session.stoppingTethering(),
      capturing: ws.session.capturingPhoto(),
      connection: ws.session.connectionState(),
      model: ws.session.cameraModel(),
      reason: ws.session.disconnectReason(),
      folder: ws.session.watchedFolder(),
    });
    const before: ReturnType<typeof state> = {
      session: true,
      stopping: true,
      capturing: true,
      connection: 'idle',
      model: null,
      reason: null,
      folder: '/w',
    };

    it.each<[CaptureEvent | { type: string }, Partial<typeof before>, string[] | null]>([
      [{ type: 'CameraConnected', model: 'Nikon D750' }, { connection: 'connected', model: 'Nikon D750' }, ['Appareil détecté : Nikon D750', 'info']],
      [{ type: 'CameraDisconnected', reason: 'Aucun appareil' }, { connection: 'disconnected', reason: 'Aucun appareil', capturing: false }, ['Déconnecté : Aucun appareil', 'error']],
      [{ type: 'PhotoCapturing' }, {}, null],
      [{ type: 'PhotoSkipped', reason: 'Aucun élève' }, { capturing: false }, ['Capture ignorée : Aucun élève', 'error']],
      [{ type: 'Error', message: 'disque plein' }, { capturing: false }, ['Erreur : disque plein', 'error']],
      [
        { type: 'TetheringStopped' },
        { session: false, stopping: false, capturing: false, folder: null },
        ['Écoute arrêtée.', 'info'],
      ],
      [{ type: 'Unknown' }, {}, null],
      [{ type: 'toString' }, {}, null],
    ])('%o', async (event, change, log) => {
      await fire(event);
      expect(state()).toEqual({ ...before, ...change });
      expect(logged()).toEqual(log ? [log] : []);
      if (event.type === 'Error') expect(notify).toHaveBeenCalledWith('Erreur', 'Erreur de capture : disque plein');
      else expect(notify).not.toHaveBeenCalled();
    });

    it('a disconnection clears the model, a reconnection the reason', async () => {
      ws.session.watchedFolder.set(null);
      await fire({ type: 'CameraConnected', model: 'Canon' });
      expect(text('.connection')).toBe('Canon');
      await fire({ type: 'CameraDisconnected', reason: 'Câble débranché' });
      expect(text('.connection')).toBe('Câble débranché');
      expect(element.querySelector('.connection-text')!.classList).toContain('reason');
      expect(element.querySelector('.dot')!.classList).toContain('disconnected');
      await fire({ type: 'CameraConnected', model: 'Canon' });
      expect(ws.session.disconnectReason()).toBeNull();
      expect(element.querySelector('.dot')!.classList).toContain('connected');
    });

    it('a filed photo is logged and ends the loader', async () => {
      await photo(2);
      expect(ws.session.capturingPhoto()).toBe(false);
      expect(logged()).toEqual([['Photo assignée : Bruno Durand', 'info']]);
    });
  });

  describe('keyboard', () => {
    const key = (k: string, target: EventTarget = document.body, init: KeyboardEventInit = {}) => {
      const event = new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true, ...init });
      target.dispatchEvent(event);
      return event;
    };

    it('moves with Enter and the arrows and keeps the default at the ends', async () => {
      expect(key('ArrowLeft').defaultPrevented).toBe(false); // first pupil
      const enter = key('Enter', document.body, { shiftKey: true });
      await flush();
      expect(enter.defaultPrevented).toBe(true);
      expect(current()).toBe(1);
      key('ArrowRight');
      await flush();
      expect(current()).toBe(3);
      expect(key('Enter').defaultPrevented).toBe(false); // last pupil
      await flush();
      expect(nexts()).toBe(2);
      key('ArrowLeft');
      await flush();
      expect(current()).toBe(1);
    });

    it('the class select gives the keyboard back once a class is chosen', async () => {
      const select = element.querySelector<HTMLElement>('mat-select')!;
      // Chosen in the open panel: the select lets go when the panel has closed.
      select.focus();
      ws.chooseClasse({ panelOpen: true } as MatSelect, 2);
      await flush();
      expect(document.activeElement).toBe(select);
      ws.onClasseSelectOpened(false);
      expect(document.activeElement).toBe(document.body);
      // Closed without a choice: it keeps the keyboard.
      select.focus();
      ws.onClasseSelectOpened(false);
      expect(document.activeElement).toBe(select);
      // Chosen with its own keys while closed: it lets go at once.
      ws.chooseClasse({ panelOpen: false } as MatSelect, 1);
      expect(document.activeElement).toBe(document.body);
      await flush();
      expect(shell.invocations('set_classe_active').slice(-2)).toEqual([{ classeId: 2 }, { classeId: 1 }]);
    });

    it('does nothing in the search field, with Ctrl, or in the quality view', async () => {
      expect(key('ArrowRight', element.querySelector('#search-input')!).defaultPrevented).toBe(false);
      key('ArrowRight', document.body, { ctrlKey: true });
      ws.qualityView.set(true);
      key('Enter');
      await flush();
      expect(nexts()).toBe(0);
    });
  });

  describe('absent button and context menu', () => {
    it('marks a pupil without photo absent and moves on; on the last pupil it stays', async () => {
      await ws.roster.absentButton();
      await flush();
      expect(shell.invocations('mark_eleve_absent')).toEqual([{ eleveId: 2 }]);
      expect(current()).toBe(1);
      expect(ws.roster.eleves()[0].isAbsent).toBe(true);
      expect(text('.row.absent .row-name')).toBe('Bruno Durand');
      expect(text('.row.absent .tag-absent')).toBe('absent');
      expect(ws.roster.activeClasse()!.elevesAvecPhoto).toBe(1);

      await ws.roster.jumpTo(ws.roster.eleves()[2]);
      await ws.roster.absentButton();
      await flush();
      expect(current()).toBe(3);
      expect(ws.roster.currentEleve()!.isAbsent).toBe(true);
      expect(ws.roster.previewUrl()).toBe(asset(`${FOLDER}/${ABSENT_IMAGE}`) + '?t=now');
      expect(text('.absent-button')).toBe("Annuler l'absence");
    });

    it('moves on even when marking fails, and logs the failure', async () => {
      shell.failCommand('mark_eleve_absent', 'Élève introuvable');
      await ws.roster.absentButton();
      expect(current()).toBe(1);
      expect(logged()).toEqual([["Impossible de marquer l'élève absent : Élève introuvable", 'error']]);
    });

    it('undoes a photo or an absence without moving', async () => {
      await photo(2);
      await ws.roster.absentButton();
      await flush();
      expect(shell.invocations('clear_eleve_photo')).toEqual([{ eleveId: 2 }]);
      expect(current()).toBe(2);
      expect(ws.roster.previewUrl()).toBeNull();
      expect(text('.absent-button')).toBe('Absent');
    });

    it('a double click on the button acts on one pupil only', async () => {
      // Well past the target change the real clock stamped while the screen loaded.
      let now = performance.now() + 50_000;
      vi.spyOn(performance, 'now').mockImplementation(() => now);
      const button = () => element.querySelector<HTMLButtonElement>('.absent-button')!;
      // "Absent": the first click marks Bruno and brings Alice under the pointer.
      button().click();
      now += 80;
      button().click();
      await flush();
      now += 80;
      button().click();
      await flush();
      expect(shell.invocations('mark_eleve_absent')).toEqual([{ eleveId: 2 }]);
      expect(current()).toBe(1);
      // A deliberate press, after the interval, acts.
      now += 600;
      button().click();
      await flush();
      expect(shell.invocations('mark_eleve_absent')).toEqual([{ eleveId: 2 }, { eleveId: 1 }]);

      // "Annuler la photo": the button turns to "Absent" under the second click.
      await photo(3);
      now += 600;
      button().click();
      await flush();
      now += 100;
      button().click();
      await flush();
      expect(shell.invocations('clear_eleve_photo')).toEqual([{ eleveId: 3 }]);
      expect(shell.invocations('mark_eleve_absent')).toHaveLength(2);
      expect(text('.absent-button')).toBe('Absent');
    });

    describe('pressed 300 ms after its pupil changed', () => {
      let now = 0;
      const click = (selector: string) => element.querySelector<HTMLElement>(selector)!.click();
      const key = (k: string) => document.body.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true }));
      beforeEach(() => {
        // Well past the target change the real clock stamped while the screen loaded.
        now = performance.now() + 50_000;
        vi.spyOn(performance, 'now').mockImplementation(() => now);
      });

      // The photographer's own moves bring a pupil they mean to act on; a change by itself
      // may come just before a press that was meant for what the button showed until then.
      it.each<[string, () => unknown, [string, number] | null]>([
        ['"Suivant →"', () => click('.next-button'), ['mark_eleve_absent', 1]],
        [
          '"← Précédent"',
          async () => {
            await ws.roster.jumpTo(ws.roster.eleves()[2]);
            await flush();
            now += 600;
            click('.previous-button');
          },
          ['mark_eleve_absent', 1],
        ],
        ['the right arrow', () => key('ArrowRight'), ['mark_eleve_absent', 1]],
        ['Entrée', () => key('Enter'), ['mark_eleve_absent', 1]],
        ['a click in the list', () => click('.row[data-eleve-id="3"]'), ['mark_eleve_absent', 3]],
        ['a class chosen', () => ws.chooseClasse({ panelOpen: false } as MatSelect, 2), ['mark_eleve_absent', 4]],
        [
          'a tile of the quality grid',
          async () => {
            ws.qualityView.set(true);
            await flush();
            element.querySelectorAll<HTMLElement>('app-quality-grid .tile')[2].click();
          },
          ['mark_eleve_absent', 3],
        ],
        ['a filed photo', () => photo(2), null],
        ['the automatic move', async () => (await photo(2), await wait(5000)), null],
      ])('after %s', async (_, change, acted) => {
        await change();
        await flush();
        now += 300;
        click('.absent-button');
        await flush();
        const done = ['mark_eleve_absent', 'clear_eleve_photo'].flatMap((cmd) =>
          shell.invocations(cmd).map((a) => [cmd, a['eleveId']]),
        );
        expect(done).toEqual(acted ? [acted] : []);
      });
    });

    it('offers the entries that fit the pupil and runs the chosen one', async () => {
      const menu = (row: number) => {
        const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
        element.querySelectorAll('.row')[row].dispatchEvent(event);
        expect(event.defaultPrevented).toBe(true);
        return (shell.ops('menu.context').at(-1)!['items'] as string[]).join(' | ');
      };
      await photo(2);
      await ws.roster.markAbsent(ws.roster.eleves()[2]);
      await flush();
      expect(menu(0)).toBe("Ajouter un élève… | Modifier l'élève… | Annuler la photo | Supprimer l'élève…");
      expect(menu(1)).toBe("Ajouter un élève… | Modifier l'élève… | Marquer absent | Supprimer l'élève…");
      expect(menu(2)).toBe("Ajouter un élève… | Modifier l'élève… | Annuler l'absence | Supprimer l'élève…");

      shell.contextMenuAnswers.push(2); // "Marquer absent" on Alice: no move
      menu(1);
      await flush();
      expect(ws.roster.eleves()[1].isAbsent).toBe(true);
      expect(current()).toBe(2);

      shell.contextMenuAnswers.push(1);
      menu(1);
      await flush();
      expect(element.querySelector('app-edit-student')).not.toBeNull();
      shell.contextMenuAnswers.push(0);
      menu(0);
      await flush();
      expect(element.querySelector('app-edit-student')).toBeNull();
      expect(element.querySelector('.list > app-add-student')).not.toBeNull();
    });
  });

  describe('deletion', () => {
    it('asks first; No deletes nothing', async () => {
      await ws.roster.deleteEleve(ws.roster.eleves()[1]);
      expect(shell.ops('dialog.confirm')).toEqual([
        {
          op: 'dialog.confirm',
          message: 'Supprimer définitivement Alice Martin ? Cette action est irréversible.',
          title: 'Confirmation de suppression',
        },
      ]);
      expect(shell.invocations('delete_eleve')).toEqual([]);
    });

    it.each([
      ['the current pupil shows its successor', 0, [1, 3], 1],
      ['another pupil leaves the current one', 2, [2, 1], 2],
    ])('%s', async (_, row, left, after) => {
      shell.confirmAnswers.push(true);
      await ws.roster.deleteEleve(ws.roster.eleves()[row]);
      expect(ws.roster.eleves().map((e) => e.id)).toEqual(left);
      expect(current()).toBe(after);
      expect(ws.roster.activeClasse()!.totalEleves).toBe(2);
    });

    it('logs a refusal', async () => {
      shell.confirmAnswers.push(true);
      shell.failCommand('delete_eleve', 'Élève introuvable');
      await ws.roster.deleteEleve(ws.roster.eleves()[0]);
      expect(logged()).toEqual([["Impossible de supprimer l'élève : Élève introuvable", 'error']]);
    });
  });

  describe('brightness', () => {
    beforeEach(async () => {
      shell.fire('settings-changed', { ...settings, autoAdvanceEnabled: false });
      await photo(2);
    });

    it('stores the released value; the label follows while dragging', async () => {
      ws.brightness.drag(30);
      fixture.detectChanges();
      expect(text('label[for=brightness-slider]')).toBe('Luminosité de cette photo : Clair (+30)');
      expect(element.querySelector('feFuncR')!.getAttribute('intercept')).toBe(String(30 / 255));
      await ws.brightness.release();
      expect(shell.invocations('set_eleve_brightness')).toEqual([{ eleveId: 2, brightness: 30 }]);
      expect(ws.brightness.draggingBrightness()).toBeNull();
      expect(ws.roster.currentEleve()!.photoBrightness).toBe(30);
      expect(ws.roster.eleves()[0].photoBrightness).toBe(30);
    });

    it('goes back to the stored value after a refusal', async () => {
      shell.failCommand('set_eleve_brightness', 'La luminosité doit être comprise entre -100 et 100');
      ws.brightness.drag(-20);
      await ws.brightness.release();
      expect(ws.brightness.displayedBrightness()).toBe(0);
      expect(logged().at(-1)).toEqual([
        'Impossible de régler la luminosité : La luminosité doit être comprise entre -100 et 100',
        'error',
      ]);
    });

    it('keeps a value moved again while the previous one is stored', async () => {
      const replies: ((v: unknown) => void)[] = [];
      shell.onCommand('set_eleve_brightness', (a: Record<string, unknown>) =>
        new Promise((resolve) => replies.push(() => resolve({ ...ws.roster.eleves()[0], photoBrightness: a['brightness'] }))),
      );
      ws.brightness.drag(10);
      const first = ws.brightness.release();
      ws.brightness.drag(20);
      const second = ws.brightness.release();
      await flush();
      replies[0](null);
      await first;
      expect(ws.brightness.displayedBrightness()).toBe(20);
      replies[1](null);
      await second;
      expect(ws.brightness.draggingBrightness()).toBeNull();
      expect(ws.brightness.displayedBrightness()).toBe(20);
      expect(shell.invocations('set_eleve_brightness').map((a) => a['brightness'])).toEqual([10, 20]);
    });

    it('lets go of the keyboard once released under the pointer, and keeps it when reached with Tab', async () => {
      const thumb = element.querySelector<HTMLInputElement>('#brightness-slider')!;
      const slide = (value: number) => {
        thumb.value = String(value);
        thumb.dispatchEvent(new Event('input', { bubbles: true }));
        thumb.dispatchEvent(new Event('change', { bubbles: true }));
      };
      const key = (k: string) =>
        document.activeElement!.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true }));

      // Reached with Tab: its arrows are its own.
      thumb.focus();
      key('ArrowRight');
      slide(10);
      await flush();
      expect(document.activeElement).toBe(thumb);
      expect(current()).toBe(2);

      // Moved with the pointer: once released, the arrow goes to the workspace.
      thumb.dispatchEvent(new PointerEvent('pointerdown', { button: 0, bubbles: true }));
      thumb.focus();
      slide(30);
      thumb.dispatchEvent(new PointerEvent('pointerup', { button: 0, bubbles: true }));
      await flush();
      expect(document.activeElement).toBe(document.body);
      key('ArrowRight');
      await flush();
      expect(current()).toBe(1);
      expect(shell.invocations('set_eleve_brightness')).toEqual([
        { eleveId: 2, brightness: 10 },
        { eleveId: 2, brightness: 30 },
      ]);
      expect(ws.roster.eleves()[0].photoBrightness).toBe(30);
    });

    it('is disabled without a photo', async () => {
      await ws.roster.jumpTo(ws.roster.eleves()[1]);
      await flush();
      expect(element.querySelector<HTMLInputElement>('#brightness-slider')!.disabled).toBe(true);
    });
  });

  describe('capture controls', () => {
    const buttons = () => [...element.querySelectorAll('.capture-controls button')].map((b) => [b.textContent!.trim(), (b as HTMLButtonElement).disabled]);

    it('start, then stop until the loop says it stopped', async () => {
      expect(buttons()).toEqual([["Démarrer l'écoute", false], ['Utiliser un dossier…', false]]);
      await ws.session.startTethering();
      await flush();
      expect(buttons()).toEqual([["Arrêter l'écoute", false]]);
      expect(text('.connection')).toBe('Recherche de caméra...');
      await ws.session.stopTethering();
      await flush();
      expect(buttons()).toEqual([['Arrêt en cours…', true]]);
      await fire({ type: 'TetheringStopped' });
      expect(buttons()).toEqual([["Démarrer l'écoute", false], ['Utiliser un dossier…', false]]);
    });

    it('watches the chosen folder; a cancelled dialog does nothing', async () => {
      await ws.session.watchFolder();
      expect(shell.invocations('start_complement_watching')).toEqual([]);
      shell.dialogAnswers.push('/depot');
      await ws.session.watchFolder();
      await flush();
      expect(shell.invocations('start_complement_watching')).toEqual([{ folder: '/depot' }]);
      expect(text('.connection')).toBe('Surveillance du dossier : /depot');
    });

    it.each<[string, string, (ws: WorkspaceComponent) => Promise<void>, string]>([
      ['start_tethering', 'La boucle de tethering tourne déjà.', (w) => w.session.startTethering(), 'Échec du démarrage : '],
      ['start_complement_watching', 'Une écoute tourne déjà.', (w) => (shell.dialogAnswers.push('/d'), w.session.watchFolder()), 'Échec du démarrage : '],
      ['stop_tethering', 'perdu', (w) => (w.session.sessionStarted.set(true), w.session.stopTethering()), "Échec de l'arrêt : "],
    ])('a failed %s is logged', async (cmd, failure, action, prefix) => {
      shell.failCommand(cmd, failure);
      await action(ws);
      expect(logged()).toEqual([[prefix + failure, 'error']]);
      expect(ws.session.stoppingTethering()).toBe(false);
      expect(ws.session.watchedFolder()).toBeNull();
    });
  });

  describe('search and views', () => {
    const rows = () => [...element.querySelectorAll('.row .row-name')].map((r) => r.textContent);

    it('filters the list and the grid; the text stays for another class', async () => {
      ws.roster.searchQuery.set('  MAR');
      await flush();
      expect(rows()).toEqual(['Alice Martin']);
      ws.roster.searchQuery.set('zz');
      await flush();
      expect(text('.list .hint')).toBe('Aucun élève ne correspond à "zz".');
      ws.roster.searchQuery.set('a');
      await ws.roster.selectClasse(2);
      await flush();
      expect(rows()).toEqual(['Dan Roux']);
      element.querySelector<HTMLButtonElement>('.view-button')!.click();
      await flush();
      expect(text('.view-button')).toBe('Vue capture');
      expect(element.querySelectorAll('app-quality-grid .tile')).toHaveLength(1);
    });

    it('a tile ends the quality view and makes its pupil current', async () => {
      ws.qualityView.set(true);
      await flush();
      element.querySelectorAll<HTMLButtonElement>('app-quality-grid .tile')[2].click();
      await flush();
      expect(ws.qualityView()).toBe(false);
      expect(shell.invocations('set_eleve_courant')).toEqual([{ eleveId: 3 }]);
      expect(current()).toBe(3);
    });
  });

  it('loads another shoot into the same screen, keeping the capture controls', async () => {
    ws.roster.searchQuery.set('x');
    ws.qualityView.set(true);
    ws.session.sessionStarted.set(true);
    ws.session.capturingPhoto.set(true);
    fixture.componentRef.setInput('ecole', { nom: 'École A', folder: FOLDER });
    fixture.detectChanges();
    expect(ws.roster.searchQuery()).toBe('');
    expect(ws.qualityView()).toBe(false);
    expect(ws.session.capturingPhoto()).toBe(false);
    expect(ws.session.sessionStarted()).toBe(true);
    await flush();
    expect(shell.invocations('set_classe_active')).toEqual([{ classeId: 1 }, { classeId: 1 }]);
    expect(current()).toBe(2);
  });

  it('after an import, enters the active class again', async () => {
    await ws.roster.selectClasse(2);
    shell.fire('import-completed', { totalEleves: 4, totalClasses: 2 });
    await flush();
    expect(shell.invocations('set_classe_active').at(-1)).toEqual({ classeId: 2 });
  });

  it('logs selection failures with their prefixes', async () => {
    shell.failCommand('set_classe_active', "Impossible d'enregistrer l'état du shoot");
    shell.failCommand('set_eleve_courant', "Impossible d'enregistrer l'état du shoot");
    shell.failCommand('eleve_courant_next', 'Aucune classe active : impossible de naviguer entre les élèves.');
    shell.failOp('window.exists', 'pas de fenêtre');
    await ws.roster.selectClasse(2);
    await ws.roster.jumpTo(ws.roster.eleves()[1]);
    await ws.roster.move('next');
    await ws.openImport();
    expect(logged()).toEqual([
      ["Impossible de sélectionner la classe : Impossible d'enregistrer l'état du shoot", 'error'],
      ["Impossible de sélectionner l'élève : Impossible d'enregistrer l'état du shoot", 'error'],
      ['Aucune classe active : impossible de naviguer entre les élèves.', 'error'],
      ["Impossible d'ouvrir la fenêtre d'import : pas de fenêtre", 'error'],
    ]);
    expect(ws.roster.activeClasse()!.id).toBe(1);
    expect(current()).toBe(2);
  });
});
