import {
  Component,
  DestroyRef,
  ElementRef,
  afterNextRender,
  computed,
  effect,
  inject,
  input,
  signal,
  untracked,
  viewChild,
} from '@angular/core';
import { takeUntilDestroyed } from '@angular/core/rxjs-interop';
import { MatButtonModule } from '@angular/material/button';
import { MatPseudoCheckbox } from '@angular/material/core';
import { MatFormFieldModule } from '@angular/material/form-field';
import { MatProgressSpinnerModule } from '@angular/material/progress-spinner';
import { MatSelect, MatSelectModule } from '@angular/material/select';
import { MatSliderModule } from '@angular/material/slider';
import { failureText } from '../bridge';
import { CaptureEvent, Classe, Eleve, OpenedShoot } from '../models/models';
import { BackendService, ContextMenuItem } from '../services/backend.service';
import { ImportElevesService } from '../services/import-eleves.service';
import { LogsService } from '../services/logs.service';
import { SettingsService } from '../services/settings.service';
import { NotificationService } from '../shared/notifications';
import { PendingMove } from './pending-move';
import { PressGuard } from './press-guard';
import { QualityGridComponent } from './quality-grid/quality-grid.component';
import { AddStudentComponent } from './student-form/add-student.component';
import { EditStudentComponent } from './student-form/edit-student.component';
import {
  ABSENT_BUTTON_TEXT,
  KeyMove,
  absentAction,
  brightnessLabel,
  classeLabel,
  displayedBrightness,
  filterEleves,
  fullName,
  isFirst,
  isLast,
  keyMove,
} from './workspace.logic';

export type ConnectionState = 'idle' | 'connected' | 'disconnected';

/** The header's gap to what follows it (1rem). */
const GRID_GAP_PX = 16;

/**
 * The page cannot read the desktop's double-click time; GTK's default is 400 ms
 * and other desktops allow up to 500 ms, so the longer one covers both.
 */
const DOUBLE_CLICK_MS = 500;

type Reactions = { [K in CaptureEvent['type']]: (event: Extract<CaptureEvent, { type: K }>) => void };

/**
 * The open shoot's screen: class choice, capture controls, the pupil in front
 * of the camera with their photo, and the class list or its quality grid.
 */
@Component({
  selector: 'app-workspace',
  imports: [
    MatButtonModule,
    MatFormFieldModule,
    MatProgressSpinnerModule,
    MatPseudoCheckbox,
    MatSelectModule,
    MatSliderModule,
    QualityGridComponent,
    AddStudentComponent,
    EditStudentComponent,
  ],
  templateUrl: './workspace.component.html',
  styleUrl: './workspace.component.scss',
  host: { '(document:keydown)': 'onKeydown($event)' },
})
export class WorkspaceComponent {
  private readonly backend = inject(BackendService);
  private readonly settings = inject(SettingsService);
  private readonly logs = inject(LogsService);
  private readonly importEleves = inject(ImportElevesService);
  private readonly notifications = inject(NotificationService);

  readonly ecole = input.required<OpenedShoot>();

  readonly classes = signal<Classe[]>([]);
  readonly activeClasse = signal<Classe | null>(null);
  readonly activeClasseId = computed(() => this.activeClasse()?.id ?? null);
  readonly eleves = signal<Eleve[]>([]);
  readonly searchQuery = signal('');
  readonly filteredEleves = computed(() => filterEleves(this.eleves(), this.searchQuery()));
  readonly qualityView = signal(false);
  readonly showAddEleveForm = signal(false);
  readonly editingEleveId = signal<number | null>(null);
  readonly currentEleve = signal<Eleve | null>(null);
  readonly previewUrl = signal<string | null>(null);
  readonly capturingPhoto = signal(false);
  readonly draggingBrightness = signal<number | null>(null);
  readonly displayedBrightness = computed(() => displayedBrightness(this.draggingBrightness(), this.currentEleve()));
  readonly brightnessIntercept = computed(() => this.displayedBrightness() / 255);
  readonly brightnessLabel = computed(() => brightnessLabel(this.displayedBrightness()));
  readonly isFirst = computed(() => isFirst(this.eleves(), this.currentEleve()));
  readonly isLast = computed(() => isLast(this.eleves(), this.currentEleve()));

  readonly sessionStarted = signal(false);
  readonly connectionState = signal<ConnectionState>('idle');
  readonly cameraModel = signal<string | null>(null);
  readonly disconnectReason = signal<string | null>(null);
  readonly stoppingTethering = signal(false);
  readonly watchedFolder = signal<string | null>(null);
  /** The one pending automatic move to the next pupil. */
  readonly autoAdvanceTimer = new PendingMove();
  /** Keeps the second click of a double click off the pupil that the first one brought. */
  private readonly absentGuard = new PressGuard(DOUBLE_CLICK_MS);
  /** The class select gives up the keyboard when its panel closes on a choice. */
  private releaseSelectOnClose = false;

  readonly absentText = computed(() => ABSENT_BUTTON_TEXT[absentAction(this.currentEleve())]);
  /** What the absent button acts on: the pupil and what it does to them. */
  private readonly absentTarget = computed(() => {
    const e = this.currentEleve();
    return e ? `${e.id}:${absentAction(e)}` : null;
  });
  readonly currentName = computed(() => {
    const e = this.currentEleve();
    return e ? fullName(e) + (e.sexe ? ` (${e.sexe})` : '') : '';
  });
  readonly connectionText = computed(() => {
    if (!this.sessionStarted()) return 'Tethering arrêté.';
    const folder = this.watchedFolder();
    if (folder !== null) return `Surveillance du dossier : ${folder}`;
    const byState: Record<ConnectionState, string> = {
      idle: 'Recherche de caméra...',
      connected: this.cameraModel() ?? '',
      disconnected: this.disconnectReason() ?? '',
    };
    return byState[this.connectionState()];
  });
  readonly showsReason = computed(
    () => this.sessionStarted() && this.watchedFolder() === null && this.connectionState() === 'disconnected',
  );

  /** Eleven marks, ten segments. */
  readonly segmentMarks = Array.from({ length: 11 });
  /** Where the quality grid starts: under the header, whose height follows the window. */
  readonly qualityTop = signal(0);
  private readonly header = viewChild.required<ElementRef<HTMLElement>>('header');
  private readonly classeSelect = viewChild<MatSelect, ElementRef<HTMLElement>>('classeSelect', {
    read: ElementRef,
  });

  readonly classeLabel = classeLabel;
  readonly fullName = fullName;

  private readonly reactions: Reactions = {
    CameraConnected: (e) => {
      this.connectionState.set('connected');
      this.cameraModel.set(e.model);
      this.disconnectReason.set(null);
      this.log(`Appareil détecté : ${e.model}`);
    },
    CameraDisconnected: (e) => {
      this.connectionState.set('disconnected');
      this.disconnectReason.set(e.reason);
      this.capturingPhoto.set(false);
      this.log(`Déconnecté : ${e.reason}`, 'error');
    },
    PhotoCapturing: () => this.capturingPhoto.set(true),
    PhotoAssigned: (e) => {
      this.capturingPhoto.set(false);
      this.log(`Photo assignée : ${e.prenom} ${e.nom}`);
      this.showFiledPhoto(e.previewPath);
      void this.quietly(this.reloadClasses());
      void this.quietly(
        this.reloadEleves().then((list) => {
          const fresh = list.find((x) => x.id === this.currentEleve()?.id);
          if (fresh) this.currentEleve.set(fresh);
        }),
      );
    },
    PhotoSkipped: (e) => {
      this.capturingPhoto.set(false);
      this.log(`Capture ignorée : ${e.reason}`, 'error');
    },
    Error: (e) => {
      this.capturingPhoto.set(false);
      this.notifications.error('Erreur', `Erreur de capture : ${e.message}`);
      this.log(`Erreur : ${e.message}`, 'error');
    },
    TetheringStopped: () => {
      this.sessionStarted.set(false);
      this.stoppingTethering.set(false);
      this.capturingPhoto.set(false);
      this.connectionState.set('idle');
      this.cameraModel.set(null);
      this.disconnectReason.set(null);
      this.watchedFolder.set(null);
      this.log('Écoute arrêtée.');
    },
  };

  constructor() {
    this.settings.load().catch(() => undefined);
    this.backend.captureEvents$.pipe(takeUntilDestroyed()).subscribe((e) => this.onCaptureEvent(e));
    this.importEleves.importCompleted$.pipe(takeUntilDestroyed()).subscribe(() => void this.afterImport());

    effect(() => {
      this.absentTarget();
      this.absentGuard.targetChanged();
    });
    let loaded = false;
    effect(() => {
      this.ecole();
      untracked(() => {
        if (loaded) this.forgetShoot();
        loaded = true;
        void this.loadShoot();
      });
    });
    const destroyRef = inject(DestroyRef);
    destroyRef.onDestroy(() => this.autoAdvanceTimer.cancel());
    afterNextRender(() => {
      const header = this.header().nativeElement;
      // Layout offsets, not the box on screen: a scrolled one-column screen must not move it.
      const place = () => this.qualityTop.set(header.offsetTop + header.offsetHeight + GRID_GAP_PX);
      place();
      if (typeof ResizeObserver === 'undefined') return;
      const observer = new ResizeObserver(place);
      observer.observe(header);
      destroyRef.onDestroy(() => observer.disconnect());
    });
  }

  // --- classes and pupils ---------------------------------------------------

  /** Enters a class at the pupil the core makes current. */
  async selectClasse(classeId: number): Promise<void> {
    this.autoAdvanceTimer.cancel();
    try {
      const current = await this.backend.setClasseActive(classeId);
      this.activeClasse.set(this.classes().find((c) => c.id === classeId) ?? null);
      this.eleves.set(await this.backend.listEleves(classeId));
      this.showCurrent(current);
    } catch (err) {
      this.log(`Impossible de sélectionner la classe : ${failureText(err)}`, 'error');
    }
  }

  /**
   * A class chosen in the select. The select would keep the keyboard focus, and
   * its own arrow keys would then change the class where the hint promises the
   * next pupil; so it lets go once the choice is made (after its panel closed,
   * since closing focuses it again).
   */
  chooseClasse(select: MatSelect, classeId: number): void {
    if (select.panelOpen) this.releaseSelectOnClose = true;
    else this.releaseClasseSelect();
    void this.selectClasse(classeId);
  }

  onClasseSelectOpened(open: boolean): void {
    if (open || !this.releaseSelectOnClose) return;
    this.releaseSelectOnClose = false;
    this.releaseClasseSelect();
  }

  async jumpTo(eleve: Eleve): Promise<void> {
    this.autoAdvanceTimer.cancel();
    try {
      await this.backend.setEleveCourant(eleve.id);
      this.showCurrent(eleve);
    } catch (err) {
      this.log(`Impossible de sélectionner l'élève : ${failureText(err)}`, 'error');
    }
  }

  jumpFromGrid(eleve: Eleve): Promise<void> {
    this.qualityView.set(false);
    return this.jumpTo(eleve);
  }

  async move(direction: KeyMove): Promise<void> {
    this.autoAdvanceTimer.cancel();
    try {
      const reply =
        direction === 'next' ? await this.backend.eleveCourantNext() : await this.backend.eleveCourantPrevious();
      this.showCurrent(reply);
    } catch (err) {
      this.log(failureText(err), 'error');
    }
  }

  onKeydown(event: KeyboardEvent): void {
    const move = keyMove(event, { qualityView: this.qualityView(), isFirst: this.isFirst(), isLast: this.isLast() });
    if (!move) return;
    event.preventDefault();
    void this.move(move);
  }

  /** A press of the absent button: one press acts once, on the pupil it was meant for. */
  pressAbsent(): Promise<boolean> {
    return this.absentGuard.press(() => this.absentButton());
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
      this.log(`Impossible de marquer l'élève absent : ${failureText(err)}`, 'error');
      return;
    }
    await this.quietly(this.reloadEleves());
    await this.quietly(this.reloadClasses());
    if (this.currentEleve()?.id === record.id) this.showCurrent(record);
  }

  async clearPhoto(eleve: Eleve): Promise<void> {
    try {
      const record = await this.backend.clearElevePhoto(eleve.id);
      await this.reloadEleves();
      await this.reloadClasses();
      if (this.currentEleve()?.id === record.id) this.showCurrent(record);
    } catch (err) {
      this.log(`Impossible d'annuler la photo : ${failureText(err)}`, 'error');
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
      this.log(`Impossible de supprimer l'élève : ${failureText(err)}`, 'error');
    }
  }

  openContextMenu(event: MouseEvent, eleve: Eleve): void {
    event.preventDefault();
    const items: ContextMenuItem[] = [];
    if (this.activeClasse()) {
      items.push({
        label: 'Ajouter un élève…',
        action: () => {
          this.editingEleveId.set(null);
          this.showAddEleveForm.set(true);
        },
      });
    }
    items.push({
      label: "Modifier l'élève…",
      action: () => {
        this.showAddEleveForm.set(false);
        this.editingEleveId.set(eleve.id);
      },
    });
    const action = absentAction(eleve);
    items.push(
      action === 'mark'
        ? { label: 'Marquer absent', action: () => void this.markAbsent(eleve) }
        : { label: ABSENT_BUTTON_TEXT[action], action: () => void this.clearPhoto(eleve) },
      { label: "Supprimer l'élève…", action: () => void this.deleteEleve(eleve) },
    );
    this.backend.showContextMenu(items).catch((err) => console.error(failureText(err)));
  }

  async onAdded(): Promise<void> {
    this.showAddEleveForm.set(false);
    await this.quietly(this.reloadEleves());
    await this.quietly(this.reloadClasses());
  }

  async onSaved(saved: Eleve): Promise<void> {
    this.editingEleveId.set(null);
    if (this.currentEleve()?.id === saved.id) this.currentEleve.set(saved);
    await this.quietly(this.reloadEleves());
  }

  // --- brightness -------------------------------------------------------------

  dragBrightness(value: number): void {
    this.draggingBrightness.set(value);
  }

  /**
   * Stores the released value; after a failure the slider and photo go back to the stored one.
   * A value moved again while this one was being stored (arrow keys pressed in a row) stays
   * under the slider, so the next press starts from it rather than from the older reply.
   */
  async releaseBrightness(): Promise<void> {
    const current = this.currentEleve();
    const brightness = this.displayedBrightness();
    try {
      if (!current) return;
      const record = await this.backend.setEleveBrightness(current.id, brightness);
      this.eleves.update((list) => list.map((e) => (e.id === record.id ? record : e)));
      if (this.currentEleve()?.id === record.id) this.currentEleve.set(record);
    } catch (err) {
      this.log(`Impossible de régler la luminosité : ${failureText(err)}`, 'error');
    } finally {
      if (this.draggingBrightness() === brightness) this.draggingBrightness.set(null);
    }
  }

  // --- capture controls -------------------------------------------------------

  async startTethering(): Promise<void> {
    try {
      await this.backend.startTethering();
      this.sessionStarted.set(true);
    } catch (err) {
      this.log(`Échec du démarrage : ${failureText(err)}`, 'error');
    }
  }

  async watchFolder(): Promise<void> {
    try {
      const folder = await this.backend.chooseDirectory();
      if (!folder) return;
      await this.backend.startComplementWatching(folder);
      this.sessionStarted.set(true);
      this.watchedFolder.set(folder);
    } catch (err) {
      this.log(`Échec du démarrage : ${failureText(err)}`, 'error');
    }
  }

  /** Only "TetheringStopped" ends the session; the stop command just asks. */
  async stopTethering(): Promise<void> {
    this.stoppingTethering.set(true);
    try {
      await this.backend.stopTethering();
    } catch (err) {
      this.stoppingTethering.set(false);
      this.log(`Échec de l'arrêt : ${failureText(err)}`, 'error');
    }
  }

  async openImport(): Promise<void> {
    try {
      await this.importEleves.openImportWizardWindow();
    } catch (err) {
      this.log(`Impossible d'ouvrir la fenêtre d'import : ${failureText(err)}`, 'error');
    }
  }

  onCaptureEvent(event: CaptureEvent): void {
    if (!Object.hasOwn(this.reactions, event.type)) return;
    (this.reactions[event.type] as (e: CaptureEvent) => void)(event);
  }

  // --- internals --------------------------------------------------------------

  private async loadShoot(): Promise<void> {
    await this.quietly(this.reloadClasses());
    const first = this.classes()[0];
    if (first) await this.selectClasse(first.id);
  }

  /** Another shoot replaces this one; the capture controls keep their state. */
  private forgetShoot(): void {
    this.autoAdvanceTimer.cancel();
    this.classes.set([]);
    this.activeClasse.set(null);
    this.eleves.set([]);
    this.searchQuery.set('');
    this.currentEleve.set(null);
    this.previewUrl.set(null);
    this.qualityView.set(false);
    this.showAddEleveForm.set(false);
    this.editingEleveId.set(null);
    this.capturingPhoto.set(false);
  }

  private async afterImport(): Promise<void> {
    await this.quietly(this.reloadClasses());
    const target = this.activeClasse() ?? this.classes()[0];
    if (target) await this.selectClasse(target.id);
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

  /** Reloads that report nothing: the lists keep their previous content. */
  private quietly(reload: Promise<unknown>): Promise<void> {
    return reload.then(
      () => undefined,
      () => undefined,
    );
  }

  private releaseClasseSelect(): void {
    this.classeSelect()?.nativeElement.blur();
  }

  private showCurrent(eleve: Eleve | null): void {
    this.currentEleve.set(eleve);
    this.previewUrl.set(
      eleve?.previewPath
        ? this.backend.previewSrc(`${this.ecole().folder}/${eleve.previewPath}`, eleve.photoAssignedAt)
        : null,
    );
  }

  /** Shows the photo just filed and arms the automatic move from it. */
  private showFiledPhoto(previewPath: string): void {
    this.autoAdvanceTimer.cancel();
    // A new stamp each time: the file name may be the one of an earlier photo.
    this.previewUrl.set(this.backend.previewSrc(previewPath, Date.now()));
    const { autoAdvanceEnabled, autoAdvanceDelaySecs } = this.settings.current();
    if (autoAdvanceEnabled) this.autoAdvanceTimer.arm(autoAdvanceDelaySecs * 1000, () => void this.move('next'));
  }

  private log(message: string, level: 'info' | 'error' = 'info'): void {
    this.logs.addLog(message, level);
  }
}
