import { Injectable, inject } from '@angular/core';
import { Observable } from 'rxjs';
import { Bridge, DialogFilter, eventStream } from '../bridge';
import { ImportResult } from '../models/models';
import { WINDOWS } from '../routes';

const { label: IMPORT_WIZARD_LABEL, title, width, height } = WINDOWS.importWizard;
export const IMPORT_COMPLETED = 'import-completed';
export const IMPORT_FILE_FILTER: DialogFilter = {
  name: "Liste d'élèves",
  extensions: ['csv', 'xlsx', 'xls', 'ods'],
};

/** Opens the import window and carries its result back to the main window. */
@Injectable({ providedIn: 'root' })
export class ImportElevesService {
  private readonly bridge = inject(Bridge);

  /** Payloads of "import-completed", one listener per subscriber. */
  readonly importCompleted$: Observable<ImportResult> = eventStream<ImportResult>(
    this.bridge,
    IMPORT_COMPLETED,
  );

  /** Focuses the import window, creating it first when there is none. */
  async openImportWizardWindow(): Promise<void> {
    if (await this.bridge.windowExists(IMPORT_WIZARD_LABEL)) {
      await this.bridge.focusWindow(IMPORT_WIZARD_LABEL);
      return;
    }
    await this.bridge.createWindow({
      label: IMPORT_WIZARD_LABEL,
      url: '/#' + IMPORT_WIZARD_LABEL,
      title,
      width,
      height,
    });
    await this.bridge.focusWindow(IMPORT_WIZARD_LABEL);
  }

  /** Resolves with the chosen pupil list, or null when cancelled. */
  chooseImportFile(): Promise<string | null> {
    return this.bridge.openDialog({ directory: false, filters: [IMPORT_FILE_FILTER] });
  }

  notifyImportCompleted(result: ImportResult): Promise<void> {
    return this.bridge.emit(IMPORT_COMPLETED, result);
  }
}
