import { Component, input } from '@angular/core';

/** One line of an export's outcome; a warning stands out in amber. */
export interface SummaryLine {
  text: string;
  warning?: boolean;
}

/** An export's outcome as the windows show it: its lines, then its failures. */
export interface SummaryView {
  lines: SummaryLine[];
  /** One entry per pupil (or class) that failed, listed under a count. */
  failures: string[];
}

export function failuresHeading(count: number): string {
  return `Échec pour ${count} élève(s) :`;
}

/** The outcome of the last export, for both the photo and the contact-sheet windows. */
@Component({
  selector: 'app-export-summary',
  template: `
    @for (line of view().lines; track $index) {
      <p [class.warning]="line.warning">{{ line.text }}</p>
    }
    @if (view().failures.length > 0) {
      <p class="error">{{ heading(view().failures.length) }}</p>
      <ul class="error">
        @for (failure of view().failures; track $index) {
          <li>{{ failure }}</li>
        }
      </ul>
    }
  `,
  host: { class: 'summary' },
  styles: `
    :host {
      display: flex;
      flex-direction: column;
      gap: 0.3rem;
      font-size: 0.85rem;
    }
    p {
      margin: 0;
    }
    .warning {
      color: #e0a800;
    }
    .error {
      color: var(--velmora-error-text);
      font-size: 0.85rem;
      margin: 0;
    }
    ul.error {
      padding-left: 1.2rem;
    }
  `,
})
export class ExportSummaryComponent {
  readonly view = input.required<SummaryView>();
  protected readonly heading = failuresHeading;
}
