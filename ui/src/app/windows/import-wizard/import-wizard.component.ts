import {
  afterNextRender,
  ChangeDetectionStrategy,
  Component,
  computed,
  ElementRef,
  inject,
  Injector,
  output,
  signal,
} from '@angular/core';
import { MatButtonModule } from '@angular/material/button';
import { MatCheckboxModule } from '@angular/material/checkbox';

import { failureText } from '../../bridge';
import { ImportPreview, ImportResult } from '../../models/models';
import { BackendService } from '../../services/backend.service';
import { ImportElevesService } from '../../services/import-eleves.service';
import { resizeAndCenter } from '../../shared/resize-and-center';
import {
  buildMapping,
  canImport,
  ColumnAssignment,
  detectColumnAssignments,
  duplicateRowCount,
  importableRowCount,
  incompleteRowCount,
  rowIssues,
  TargetField,
  targetFieldLabels,
  targetFields,
} from './import-wizard.logic';

export type ImportWizardStep = 'pick-file' | 'mapping' | 'done';

const RESULT_WINDOW_WIDTH = 420;
// Room left under the wizard once the window shrinks to the result line.
const RESULT_WINDOW_MARGIN = 50;

@Component({
  selector: 'app-import-wizard',
  imports: [MatButtonModule, MatCheckboxModule],
  changeDetection: ChangeDetectionStrategy.OnPush,
  templateUrl: './import-wizard.component.html',
  styleUrl: './import-wizard.component.scss',
})
export class ImportWizardComponent {
  private readonly backend = inject(BackendService);
  private readonly importEleves = inject(ImportElevesService);
  private readonly host = inject<ElementRef<HTMLElement>>(ElementRef);
  private readonly injector = inject(Injector);

  readonly imported = output<ImportResult>();

  readonly targetFields = targetFields;
  readonly targetFieldLabels = targetFieldLabels;

  readonly step = signal<ImportWizardStep>('pick-file');
  readonly busy = signal(false);
  readonly error = signal<string | null>(null);
  readonly filePath = signal<string | null>(null);
  readonly preview = signal<ImportPreview | null>(null);
  readonly skipFirstRow = signal(true);
  readonly columnAssignments = signal<ColumnAssignment[]>([]);
  readonly summary = signal<ImportResult | null>(null);

  readonly rows = computed(() => this.preview()?.rows ?? []);
  readonly columnCount = computed(() => this.rows()[0]?.length ?? 0);
  readonly columns = computed(() => Array.from({ length: this.columnCount() }, (_, i) => i));
  readonly canImport = computed(() => canImport(this.columnAssignments()));
  readonly importableRowCount = computed(() =>
    importableRowCount(this.rows(), this.columnAssignments(), this.skipFirstRow()),
  );
  readonly rowIssues = computed(() =>
    rowIssues(this.rows(), this.columnAssignments(), this.skipFirstRow()),
  );
  readonly incompleteRowCount = computed(() => incompleteRowCount(this.rowIssues()));
  readonly duplicateRowCount = computed(() => duplicateRowCount(this.rowIssues()));
  readonly warningText = computed(() => {
    const incomplete = this.incompleteRowCount();
    const duplicates = this.duplicateRowCount();
    if (incomplete === 0 && duplicates === 0) return null;
    const pieces = ['⚠'];
    if (incomplete > 0) pieces.push(`${incomplete} ligne(s) incomplète(s)`);
    if (incomplete > 0 && duplicates > 0) pieces.push(',');
    if (duplicates > 0) pieces.push(`${duplicates} doublon(s)`);
    pieces.push(
      'détecté(s) (détail sur chaque ligne concernée dans le tableau) — une ligne sans classe ' +
        "ne sera pas importée, les autres problèmes n'empêchent pas l'import. " +
        'Vérifie le fichier avant de continuer si besoin.',
    );
    return pieces.join(' ');
  });

  async pickFile(): Promise<void> {
    const path = await this.importEleves.chooseImportFile();
    if (!path) return;
    this.busy.set(true);
    this.error.set(null);
    try {
      const preview = await this.backend.previewImport(path);
      this.filePath.set(path);
      this.preview.set(preview);
      this.skipFirstRow.set(true);
      this.columnAssignments.set(detectColumnAssignments(preview.rows[0] ?? []));
      this.step.set('mapping');
    } catch (e) {
      this.error.set(failureText(e));
    } finally {
      this.busy.set(false);
    }
  }

  toggleSkipFirstRow(): void {
    const skip = !this.skipFirstRow();
    this.skipFirstRow.set(skip);
    this.columnAssignments.set(
      skip
        ? detectColumnAssignments(this.rows()[0] ?? [])
        : Array.from({ length: this.columnCount() }, () => null),
    );
  }

  assignColumn(column: number, value: string): void {
    const field = (targetFields as readonly string[]).includes(value)
      ? (value as TargetField)
      : null;
    this.columnAssignments.update((current) => {
      const next = [...current];
      next[column] = field;
      return next;
    });
  }

  async importRows(): Promise<void> {
    const path = this.filePath();
    const mapping = buildMapping(this.columnAssignments(), this.skipFirstRow());
    if (path === null || mapping === null) return;
    this.busy.set(true);
    this.error.set(null);
    try {
      const result = await this.backend.commitImport(path, mapping);
      this.summary.set(result);
      this.step.set('done');
      this.fitWindowToResult();
    } catch (e) {
      this.error.set(failureText(e));
    } finally {
      this.busy.set(false);
    }
  }

  finish(): void {
    const result = this.summary();
    if (result !== null) this.imported.emit(result);
  }

  cancel(): void {
    void this.backend.closeCurrentWindow();
  }

  issuesText(index: number): string | null {
    return this.rowIssues().get(index)?.join(', ') ?? null;
  }

  // Measured once the result line is on screen, so the small window fits what it shows rather
  // than the table that was there before.
  private fitWindowToResult(): void {
    afterNextRender(
      {
        read: () => {
          const height = Math.ceil(this.host.nativeElement.getBoundingClientRect().height);
          void resizeAndCenter(height + RESULT_WINDOW_MARGIN, RESULT_WINDOW_WIDTH);
        },
      },
      { injector: this.injector },
    );
  }
}
