import { ChangeDetectionStrategy, Component, inject } from '@angular/core';

import { ImportResult } from '../../models/models';
import { BackendService } from '../../services/backend.service';
import { ImportElevesService } from '../../services/import-eleves.service';
import { ImportWizardComponent } from './import-wizard.component';

/** Root of the "import-wizard" window. */
@Component({
  selector: 'app-root',
  imports: [ImportWizardComponent],
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `<div class="import-window"><app-import-wizard (imported)="onImported($event)" /></div>`,
  styles: `
    :host {
      display: block;
      height: 100vh;
    }
    .import-window {
      box-sizing: border-box;
      height: 100%;
      padding: 1.5rem;
      overflow-y: auto;
    }
  `,
})
export class ImportWindowComponent {
  private readonly backend = inject(BackendService);
  private readonly importEleves = inject(ImportElevesService);

  // The main window reloads its classes on the event, so it must leave before this window goes.
  async onImported(result: ImportResult): Promise<void> {
    try {
      await this.importEleves.notifyImportCompleted(result);
    } catch (err) {
      // The pupils are in the shoot already; keeping the window open would not undo that.
      console.error(err);
    }
    await this.backend.closeCurrentWindow();
  }
}
