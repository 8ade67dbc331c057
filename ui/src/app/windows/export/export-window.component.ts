import { Component, DestroyRef, ElementRef, afterNextRender, inject } from '@angular/core';
import { CurrentWindowService } from '../../services/current-window.service';
import { resizeAndCenter } from '../../shared/resize-and-center';

export type ExportScope = 'eleve' | 'classe' | 'ecole';

/** The three JPEG export windows share this root; the fragment tells which one it is. */
export function exportScope(hash: string): ExportScope {
  if (hash.includes('export-eleve-window')) return 'eleve';
  if (hash.includes('export-classe-window')) return 'classe';
  return 'ecole';
}

/** The window titles the menu gives them. */
const TITLES: Record<ExportScope, string> = {
  eleve: "Exporter l'élève",
  classe: 'Exporter la classe',
  ecole: "Exporter l'école",
};

/** The JPEG export window of one scope: the pupil, the active class or the whole school. */
@Component({
  selector: 'app-root',
  template: `<h1>{{ title }}</h1>`,
  styles: `
    :host { display: block; padding: 1.5rem; }
    h1 { margin: 0; }
  `,
})
export class ExportWindowComponent {
  readonly scope = exportScope(location.hash);
  readonly title = TITLES[this.scope];

  constructor() {
    const host: HTMLElement = inject(ElementRef).nativeElement;
    // A hidden window keeps its page, so an export's result is still there when it is shown again.
    inject(CurrentWindowService).hideOnClose(inject(DestroyRef));
    afterNextRender(() => {
      resizeAndCenter((host.clientHeight || 800) + 50, host.clientWidth || 600).catch((err) =>
        console.error(err),
      );
    });
  }
}
