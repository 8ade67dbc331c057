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
import { Eleve, OpenedShoot } from '../models/models';
import { BackendService, ContextMenuItem } from '../services/backend.service';
import { ImportElevesService } from '../services/import-eleves.service';
import { LogsService } from '../services/logs.service';
import { SettingsService } from '../services/settings.service';
import { NotificationService } from '../shared/notifications';
import { CaptureSession } from './capture-session';
import { PhotoBrightness } from './photo-brightness';
import { PressGuard } from './press-guard';
import { QualityGridComponent } from './quality-grid/quality-grid.component';
import { Roster } from './roster';
import { AddStudentComponent } from './student-form/add-student.component';
import { EditStudentComponent } from './student-form/edit-student.component';
import { ABSENT_BUTTON_TEXT, KeyMove, absentAction, classeLabel, fullName, keyMove } from './workspace.logic';

/** The header's gap to what follows it (1rem). */
const GRID_GAP_PX = 16;

/**
 * The page cannot read the desktop's double-click time; GTK's default is 400 ms
 * and other desktops allow up to 500 ms, so the longer one covers both.
 */
const DOUBLE_CLICK_MS = 500;

/**
 * The open shoot's screen: class choice, capture controls, the pupil in front
 * of the camera with their photo, and the class list or its quality grid.
 * The roster, the capture session and the photo's brightness hold the state
 * and the steps; this component wires them to the template, the keyboard, the
 * forms and the context menu.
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

  readonly ecole = input.required<OpenedShoot>();

  readonly roster = new Roster(
    this.backend,
    this.logs,
    () => this.session.autoAdvanceTimer.cancel(),
    () => this.ecole().folder,
  );
  readonly session = new CaptureSession(
    this.backend,
    this.logs,
    this.settings,
    inject(NotificationService),
    this.roster,
  );
  readonly brightness = new PhotoBrightness(this.backend, this.logs, this.roster);

  readonly qualityView = signal(false);
  readonly showAddEleveForm = signal(false);
  readonly editingEleveId = signal<number | null>(null);

  readonly absentText = computed(() => ABSENT_BUTTON_TEXT[absentAction(this.roster.currentEleve())]);
  /** What the absent button acts on: the pupil and what it does to them. */
  private readonly absentTarget = computed(() => {
    const e = this.roster.currentEleve();
    return e ? `${e.id}:${absentAction(e)}` : null;
  });
  /**
   * Keeps the second click of a double click off the pupil that the first one
   * brought; the photographer's own moves go through it, so that a pupil they
   * brought takes a press at once.
   */
  private readonly absentGuard = new PressGuard(this.absentTarget, DOUBLE_CLICK_MS);
  /** The class select gives up the keyboard when its panel closes on a choice. */
  private releaseSelectOnClose = false;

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

  constructor() {
    this.settings.load().catch(() => undefined);
    this.backend.captureEvents$.pipe(takeUntilDestroyed()).subscribe((e) => this.session.onCaptureEvent(e));
    this.importEleves.importCompleted$.pipe(takeUntilDestroyed()).subscribe(() => void this.roster.enterAgain());

    effect(() => this.absentGuard.notice());
    let loaded = false;
    effect(() => {
      this.ecole();
      untracked(() => {
        if (loaded) this.forgetShoot();
        loaded = true;
        void this.roster.load();
      });
    });
    const destroyRef = inject(DestroyRef);
    destroyRef.onDestroy(() => this.session.autoAdvanceTimer.cancel());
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

  /**
   * A class chosen in the select. The select would keep the keyboard focus, and
   * its own arrow keys would then change the class where the hint promises the
   * next pupil; so it lets go once the choice is made (after its panel closed,
   * since closing focuses it again).
   */
  chooseClasse(select: MatSelect, classeId: number): void {
    if (select.panelOpen) this.releaseSelectOnClose = true;
    else this.releaseClasseSelect();
    void this.absentGuard.byHand(() => this.roster.selectClasse(classeId));
  }

  onClasseSelectOpened(open: boolean): void {
    if (open || !this.releaseSelectOnClose) return;
    this.releaseSelectOnClose = false;
    this.releaseClasseSelect();
  }

  /**
   * The slider, once moved or clicked with the pointer, would keep the keyboard
   * focus, and its own arrow keys would then change the brightness where the
   * hint promises the next pupil; so it lets go once the pointer is released,
   * a task later, after the release's change has sent the value to be stored.
   * Reached with Tab, it keeps the keyboard and its keys, as a slider should.
   */
  releaseSlider(thumb: HTMLInputElement): void {
    setTimeout(() => thumb.blur());
  }

  /** "← Précédent", "Suivant →", the arrow keys and Entrée. */
  move(direction: KeyMove): Promise<void> {
    return this.absentGuard.byHand(() => this.roster.move(direction));
  }

  /** A click in the list. */
  jumpTo(eleve: Eleve): Promise<void> {
    return this.absentGuard.byHand(() => this.roster.jumpTo(eleve));
  }

  jumpFromGrid(eleve: Eleve): Promise<void> {
    this.qualityView.set(false);
    return this.jumpTo(eleve);
  }

  onKeydown(event: KeyboardEvent): void {
    const { isFirst, isLast } = this.roster;
    const move = keyMove(event, { qualityView: this.qualityView(), isFirst: isFirst(), isLast: isLast() });
    if (!move) return;
    event.preventDefault();
    void this.move(move);
  }

  /** A press of the absent button: one press acts once, on the pupil it was meant for. */
  pressAbsent(): Promise<boolean> {
    return this.absentGuard.press(() => this.roster.absentButton());
  }

  openContextMenu(event: MouseEvent, eleve: Eleve): void {
    event.preventDefault();
    const items: ContextMenuItem[] = [];
    if (this.roster.activeClasse()) {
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
        ? { label: 'Marquer absent', action: () => void this.roster.markAbsent(eleve) }
        : { label: ABSENT_BUTTON_TEXT[action], action: () => void this.roster.clearPhoto(eleve) },
      { label: "Supprimer l'élève…", action: () => void this.roster.deleteEleve(eleve) },
    );
    this.backend.showContextMenu(items).catch((err) => console.error(failureText(err)));
  }

  onAdded(): Promise<void> {
    this.showAddEleveForm.set(false);
    return this.roster.refresh();
  }

  onSaved(saved: Eleve): Promise<void> {
    this.editingEleveId.set(null);
    return this.roster.applySaved(saved);
  }

  async openImport(): Promise<void> {
    try {
      await this.importEleves.openImportWizardWindow();
    } catch (err) {
      this.logs.addLog(`Impossible d'ouvrir la fenêtre d'import : ${failureText(err)}`, 'error');
    }
  }

  /** Another shoot replaces this one; the capture controls keep their state. */
  private forgetShoot(): void {
    this.roster.forget();
    this.qualityView.set(false);
    this.showAddEleveForm.set(false);
    this.editingEleveId.set(null);
    this.session.capturingPhoto.set(false);
  }

  private releaseClasseSelect(): void {
    this.classeSelect()?.nativeElement.blur();
  }
}
