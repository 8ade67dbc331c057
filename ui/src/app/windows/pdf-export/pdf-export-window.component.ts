import { Component, computed, inject, signal } from '@angular/core';
import { PdfExportSummary } from '../../models/models';
import { WINDOWS, routeLabel } from '../../routes';
import { PdfExportService } from '../../services/pdf-export.service';
import { ExportFrameComponent } from '../export-frame/export-frame.component';
import { SummaryView } from '../export-frame/export-summary.component';
import { ExportSession } from '../export-frame/export-session';

export type PdfExportScope = 'classe' | 'ecole';

/** The two contact-sheet windows share this root; the fragment tells which one it is. */
export function pdfExportScope(hash: string): PdfExportScope {
  return routeLabel(hash) === WINDOWS.exportPdfClasse.label ? 'classe' : 'ecole';
}

/** Each window's heading and the service operation that exports its scope. */
const SCOPES: Readonly<
  Record<PdfExportScope, { heading: string; run: keyof Pick<PdfExportService, 'exportPdfClasse' | 'exportPdfEcole'> }>
> = {
  classe: { heading: 'Exporter le trombinoscope PDF de la classe active', run: 'exportPdfClasse' },
  ecole: { heading: 'Exporter le trombinoscope PDF de toutes les classes', run: 'exportPdfEcole' },
};

/** The summary lines: the written classes, then the skipped ones as warnings, then the failures. */
export function pdfSummaryView(summary: PdfExportSummary): SummaryView {
  return {
    lines: [
      ...summary.classesWritten.map((text) => ({ text })),
      ...summary.classesSkipped.map((text) => ({ text, warning: true })),
    ],
    failures: summary.errors,
  };
}

/**
 * The contact-sheet window of one scope. The sheets go to the shoot's own
 * export folder; the window keeps the size it was created with.
 */
@Component({
  selector: 'app-root',
  imports: [ExportFrameComponent],
  template: `
    <app-export-frame
      [heading]="heading"
      [busy]="busy()"
      [error]="error()"
      [summary]="summaryView()"
      (start)="runExport()"
      (dismiss)="close()"
    />
  `,
  styles: `
    :host {
      display: block;
      height: 100%;
    }
  `,
})
export class PdfExportWindowComponent {
  private readonly service = inject(PdfExportService);
  private readonly session = new ExportSession<PdfExportSummary>();

  readonly scope = signal(pdfExportScope(location.hash)).asReadonly();
  readonly heading = SCOPES[this.scope()].heading;
  readonly busy = this.session.busy.asReadonly();
  readonly summary = this.session.summary.asReadonly();
  readonly error = this.session.error.asReadonly();
  protected readonly summaryView = computed(() => {
    const summary = this.summary();
    return summary && pdfSummaryView(summary);
  });

  runExport(): Promise<void> {
    const run = SCOPES[this.scope()].run;
    return this.session.run(() => this.service[run]());
  }

  close(): Promise<void> {
    return this.session.close();
  }
}
