import { computed, signal } from '@angular/core';
import { failureText } from '../bridge';
import type { Classe, Eleve } from '../models/models';
import type { BackendService } from '../services/backend.service';
import type { LogsService } from '../services/logs.service';
import { KeyMove, absentAction, filterEleves, fullName, isFirst, isLast } from './workspace.logic';

type RosterBackend = Pick<
  BackendService,
  | 'listClasses'
  | 'listEleves'
  | 'setClasseActive'
  | 'setEleveCourant'
  | 'eleveCourantNext'
  | 'eleveCourantPrevious'
  | 'markEleveAbsent'
  | 'clearElevePhoto'
  | 'deleteEleve'
  | 'confirm'
  | 'previewSrc'
>;

/**
 * The open shoot's classes, the active class's pupils and the pupil in front
 * of the camera with their photo. Which pupil becomes current is the core's
 * rule: every move asks the core and shows its reply.
 */
export class Roster {
  readonly classes = signal<Classe[]>([]);
  readonly activeClasse = signal<Classe | null>(null);
  readonly activeClasseId = computed(() => this.activeClasse()?.id ?? null);
  readonly eleves = signal<Eleve[]>([]);
  readonly searchQuery = signal('');
  readonly filteredEleves = computed(() => filterEleves(this.eleves(), this.searchQuery()));
  readonly currentEleve = signal<Eleve | null>(null);
  readonly previewUrl = signal<string | null>(null);
  readonly isFirst = computed(() => isFirst(this.eleves(), this.currentEleve()));
  readonly isLast = computed(() => isLast(this.eleves(), this.currentEleve()));
  readonly currentName = computed(() => {
    const e = this.currentEleve();
    return e ? fullName(e) + (e.sexe ? ` (${e.sexe})` : '') : '';
  });

  constructor(
    private readonly backend: RosterBackend,
    private readonly logs: Pick<LogsService, 'addLog'>,
    /** A class choice, a jump, a move and another shoot overtake the pending automatic move. */
    private readonly cancelAutoAdvance: () => void,
    /** The open shoot's folder, which stored preview paths are relative to. */
    private readonly folder: () => string,
  ) {}

  /** A shoot just opened: its first class, whatever class was active before. */
  async load(): Promise<void> {
    await quietly(this.reloadClasses());
    const first = this.classes()[0];
    if (first) await this.selectClasse(first.id);
  }

  /** Another shoot replaces this one. */
  forget(): void {
    this.cancelAutoAdvance();
    this.classes.set([]);
    this.activeClasse.set(null);
    this.eleves.set([]);
    this.searchQuery.set('');
    this.currentEleve.set(null);
    this.previewUrl.set(null);
  }

  /** After an import the core recomputes the current pupil of the class entered again. */
  async enterAgain(): Promise<void> {
    await quietly(this.reloadClasses());
    const target = this.activeClasse() ?? this.classes()[0];
    if (target) await this.selectClasse(target.id);
  }

  /** Enters a class at the pupil the core makes current. */
  async selectClasse(classeId: number): Promise<void> {
    this.cancelAutoAdvance();
    try {
      const current = await this.backend.setClasseActive(classeId);
      this.activeClasse.set(this.classes().find((c) => c.id === classeId) ?? null);
      this.eleves.set(await this.backend.listEleves(classeId));
      this.showCurrent(current);
    } catch (err) {
      this.logs.addLog(`Impossible de sélectionner la classe : ${failureText(err)}`, 'error');
    }
  }

  async jumpTo(eleve: Eleve): Promise<void> {
    this.cancelAutoAdvance();
    try {
      await this.backend.setEleveCourant(eleve.id);
      this.showCurrent(eleve);
    } catch (err) {
      this.logs.addLog(`Impossible de sélectionner l'élève : ${failureText(err)}`, 'error');
    }
  }

  async move(direction: KeyMove): Promise<void> {
    this.cancelAutoAdvance();
    try {
      const reply =
        direction === 'next' ? await this.backend.eleveCourantNext() : await this.backend.eleveCourantPrevious();
      this.showCurrent(reply);
    } catch (err) {
      this.logs.addLog(failureText(err), 'error');
    }
  }

  /** No photo yet: absent, then on to the next pupil. Otherwise the photo or absence is undone. */
  async absentButton(): Promise<void> {
    const current = this.currentEleve();
    if (!current) return;
    if (absentAction(current) === 'mark') {
      await this.markAbsent(current);
      await this.move('next');
    } else {
      await this.clearPhoto(current);
    }
  }

  async markAbsent(eleve: Eleve): Promise<void> {
    let record: Eleve;
    try {
      record = await this.backend.markEleveAbsent(eleve.id);
    } catch (err) {
      this.logs.addLog(`Impossible de marquer l'élève absent : ${failureText(err)}`, 'error');
      return;
    }
    await this.refresh();
    if (this.currentEleve()?.id === record.id) this.showCurrent(record);
  }

  async clearPhoto(eleve: Eleve): Promise<void> {
    try {
      const record = await this.backend.clearElevePhoto(eleve.id);
      await this.reloadEleves();
      await this.reloadClasses();
      if (this.currentEleve()?.id === record.id) this.showCurrent(record);
    } catch (err) {
      this.logs.addLog(`Impossible d'annuler la photo : ${failureText(err)}`, 'error');
    }
  }

  async deleteEleve(eleve: Eleve): Promise<void> {
    const message = `Supprimer définitivement ${fullName(eleve)} ? Cette action est irréversible.`;
    try {
      if (!(await this.backend.confirm(message, 'Confirmation de suppression'))) return;
      const successor = await this.backend.deleteEleve(eleve.id);
      const wasCurrent = this.currentEleve()?.id === eleve.id;
      await this.reloadEleves();
      await this.reloadClasses();
      if (wasCurrent) this.showCurrent(successor);
    } catch (err) {
      this.logs.addLog(`Impossible de supprimer l'élève : ${failureText(err)}`, 'error');
    }
  }

  /** Both lists again, the pupils first; a failed reload leaves them as they were. */
  async refresh(): Promise<void> {
    await quietly(this.reloadEleves());
    await quietly(this.reloadClasses());
  }

  /** A pupil edited in the list; the current pupil keeps the photo on display. */
  async applySaved(saved: Eleve): Promise<void> {
    if (this.currentEleve()?.id === saved.id) this.currentEleve.set(saved);
    await quietly(this.reloadEleves());
  }

  /** A record the core returned replaces its pupil in the list and, if current, on display. */
  replaceEleve(record: Eleve): void {
    this.eleves.update((list) => list.map((e) => (e.id === record.id ? record : e)));
    if (this.currentEleve()?.id === record.id) this.currentEleve.set(record);
  }

  showFiledPhoto(previewPath: string): void {
    // A new stamp each time: the file name may be the one of an earlier photo.
    this.previewUrl.set(this.backend.previewSrc(previewPath, Date.now()));
  }

  /**
   * After a photo was filed: both reloads at once, neither awaited; the current
   * pupil takes its reloaded record, so the absent button and the list show the photo.
   */
  refreshAfterPhoto(): void {
    void quietly(this.reloadClasses());
    void quietly(
      this.reloadEleves().then((list) => {
        const fresh = list.find((x) => x.id === this.currentEleve()?.id);
        if (fresh) this.currentEleve.set(fresh);
      }),
    );
  }

  /** The class list again; the active class keeps its id, else the first one is shown. */
  private async reloadClasses(): Promise<void> {
    const list = await this.backend.listClasses();
    const activeId = this.activeClasse()?.id;
    this.classes.set(list);
    this.activeClasse.set(list.find((c) => c.id === activeId) ?? list[0] ?? null);
  }

  private async reloadEleves(): Promise<Eleve[]> {
    const classe = this.activeClasse();
    if (!classe) return this.eleves();
    const list = await this.backend.listEleves(classe.id);
    this.eleves.set(list);
    return list;
  }

  private showCurrent(eleve: Eleve | null): void {
    this.currentEleve.set(eleve);
    this.previewUrl.set(
      eleve?.previewPath
        ? this.backend.previewSrc(`${this.folder()}/${eleve.previewPath}`, eleve.photoAssignedAt)
        : null,
    );
  }
}

/** Reloads that report nothing: the lists keep their previous content. */
function quietly(reload: Promise<unknown>): Promise<void> {
  return reload.then(
    () => undefined,
    () => undefined,
  );
}
