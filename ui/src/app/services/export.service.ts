import { Injectable, inject } from '@angular/core';
import { Bridge } from '../bridge';
import { ExportQuality, ExportSummary } from '../models/models';

/**
 * The three JPEG export commands and the choice of their folder. A failed
 * export rejects with the core's error text.
 */
@Injectable({ providedIn: 'root' })
export class ExportService {
  private readonly bridge = inject(Bridge);

  /** Resolves with the chosen folder, or null unless the dialog gave exactly one path. */
  async chooseDestFolder(): Promise<string | null> {
    const chosen: unknown = await this.bridge.openDialog({ directory: true });
    return typeof chosen === 'string' ? chosen : null;
  }

  /** The pupil in front of the camera; a null folder means the shoot's own export folder. */
  exportEleve(template: string, quality: ExportQuality, destFolder: string | null): Promise<ExportSummary> {
    return this.run('export_eleve', template, quality, destFolder);
  }

  exportClasse(template: string, quality: ExportQuality, destFolder: string | null): Promise<ExportSummary> {
    return this.run('export_classe', template, quality, destFolder);
  }

  exportEcole(template: string, quality: ExportQuality, destFolder: string | null): Promise<ExportSummary> {
    return this.run('export_ecole', template, quality, destFolder);
  }

  private run(
    command: string,
    template: string,
    quality: ExportQuality,
    destFolder: string | null,
  ): Promise<ExportSummary> {
    // The core reads the arguments in this order and reports the first bad one.
    return this.bridge.invoke(command, { template, quality, destFolder });
  }
}
