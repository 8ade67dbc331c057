import { Injectable, inject } from '@angular/core';
import { Observable } from 'rxjs';
import { Bridge, DialogFilter, eventStream } from '../bridge';
import { ImportResult } from '../models/models';
import { WINDOWS, fragmentOf } from '../routes';

const IMPORT_WINDOW = WINDOWS.importWizard;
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
    const { label, title, width, height } = IMPORT_WINDOW;
    if (await this.bridge.windowExists(label)) {
      await this.bridge.focusWindow(label);
      return;
    }
    await this.bridge.createWindow({ label, url: '/' + fragmentOf(IMPORT_WINDOW), title, width, height });
    await this.bridge.focusWindow(label);
  }

  /** Resolves with the chosen pupil list, or null when cancelled. */
  chooseImportFile(): Promise<string | null> {
    return this.bridge.openDialog({ directory: false, filters: [IMPORT_FILE_FILTER] });
  }

  notifyImportCompleted(result: ImportResult): Promise<void> {
    return this.bridge.emit(IMPORT_COMPLETED, result);
  }
}
