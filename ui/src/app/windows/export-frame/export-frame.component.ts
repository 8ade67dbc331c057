import { Component, input, output } from '@angular/core';
import { MatButtonModule } from '@angular/material/button';
import { ExportSummaryComponent, SummaryView } from './export-summary.component';

/**
 * The frame shared by the export windows: the heading, the window's own
 * options (projected), the notice while the export runs, its failure or
 * summary, and the two buttons. Everything below the heading sits at the
 * bottom of a window taller than its content.
 */
@Component({
  selector: 'app-export-frame',
  imports: [MatButtonModule, ExportSummaryComponent],
  template: `
    <h1>{{ heading() }}</h1>
    <ng-content />
    @if (busy()) {
      <p class="busy-banner" role="alert">Export en cours, ne fermez pas le logiciel…</p>
    }
    @if (error(); as text) {
      <p class="error">{{ text }}</p>
    }
    @if (summary(); as view) {
      <app-export-summary [view]="view" />
    }
    <div class="buttons">
      <button matButton="filled" type="button" [disabled]="busy()" (click)="start.emit()">
        {{ busy() ? 'Export en cours…' : 'Exporter' }}
      </button>
      <button matButton="outlined" type="button" [disabled]="busy()" (click)="dismiss.emit()">Fermer</button>
    </div>
  `,
  styles: `
    :host {
      display: flex;
      flex-direction: column;
      gap: 1rem;
      padding: 1.5rem;
      box-sizing: border-box;
      min-height: 100%;
      // Small buttons, here and in the options.
      --mat-button-filled-container-height: 32px;
      --mat-button-outlined-container-height: 32px;
      --mat-button-filled-horizontal-padding: 14px;
      --mat-button-outlined-horizontal-padding: 14px;
    }
    h1 {
      margin: 0;
      font-size: 1.1rem;
      flex-grow: 1;
    }
    .busy-banner {
      margin: 0;
      padding: 0.5rem 0.75rem;
      border-radius: 6px;
      background: #fff4ce;
      color: #6b4f00;
    }
    .error {
      color: var(--velmora-error-text);
      font-size: 0.85rem;
      margin: 0;
    }
    .buttons {
      display: flex;
      gap: 0.4rem;
    }
  `,
})
export class ExportFrameComponent {
  readonly heading = input.required<string>();
  readonly busy = input(false);
  readonly error = input<string | null>(null);
  readonly summary = input<SummaryView | null>(null);
  /** "Exporter" was pressed. */
  readonly start = output<void>();
  /** "Fermer" was pressed. */
  readonly dismiss = output<void>();
}
