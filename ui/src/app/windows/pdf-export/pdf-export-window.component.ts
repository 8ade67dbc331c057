import { Component, DestroyRef, inject } from '@angular/core';
import { CurrentWindowService } from '../../services/current-window.service';

export type PdfExportScope = 'classe' | 'ecole';

/** The two contact-sheet windows share this root; the fragment tells which one it is. */
export function pdfExportScope(hash: string): PdfExportScope {
  return hash.includes('export-pdf-classe-window') ? 'classe' : 'ecole';
}

/** The window titles the menu gives them. */
const TITLES: Record<PdfExportScope, string> = {
  classe: 'Exporter le trombinoscope (classe)',
  ecole: 'Exporter le trombinoscope (école)',
};

/**
 * The PDF contact-sheet window of one scope. It keeps the size it was
 * created with.
 */
@Component({
  selector: 'app-root',
  template: `<h1>{{ title }}</h1>`,
  styles: `
    :host { display: block; padding: 1.5rem; }
    h1 { margin: 0; font-size: 1.1rem; }
  `,
})
export class PdfExportWindowComponent {
  readonly scope = pdfExportScope(location.hash);
  readonly title = TITLES[this.scope];

  constructor() {
    // A hidden window keeps its page, so the last summary is still there when it is shown again.
    inject(CurrentWindowService).hideOnClose(inject(DestroyRef));
  }
}
