import { Injectable, inject } from '@angular/core';
import { Bridge } from '../bridge';
import { PdfExportSummary } from '../models/models';

/**
 * The two contact-sheet commands. The sheets always go to the shoot's own
 * export folder. A failed export rejects with the core's error text.
 */
@Injectable({ providedIn: 'root' })
export class PdfExportService {
  private readonly bridge = inject(Bridge);

  /** The active class. */
  exportPdfClasse(): Promise<PdfExportSummary> {
    return this.bridge.invoke('export_pdf_classe', { destFolder: null });
  }

  /** Every class, one file each. */
  exportPdfEcole(): Promise<PdfExportSummary> {
    return this.bridge.invoke('export_pdf_ecole', { destFolder: null });
  }
}
