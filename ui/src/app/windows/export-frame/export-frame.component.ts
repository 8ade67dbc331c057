import {
  Component,
  ElementRef,
  Injector,
  afterNextRender,
  effect,
  inject,
  input,
  output,
  untracked,
  viewChild,
} from '@angular/core';
import { MatButtonModule } from '@angular/material/button';
import { ExportSummaryComponent, SummaryView } from './export-summary.component';

/**
 * Where the outcome's box should put the top of a scrolling region of
 * `viewport` height: its end in view, or its start when it is taller than the
 * region. `top` and `bottom` are the outcome's edges in the region's content.
 */
export function revealScrollTop(top: number, bottom: number, viewport: number): number {
  return Math.max(0, Math.min(top, bottom - viewport));
}

/**
 * The frame shared by the export windows: the heading, the window's own
 * options (projected), the notice while the export runs, its failure or
 * summary, and the two buttons. The heading and the buttons stay in view;
 * the rest sits at the bottom of a window taller than it, and scrolls in a
 * shorter one, where an outcome that arrives is scrolled into view.
 */
@Component({
  selector: 'app-export-frame',
  imports: [MatButtonModule, ExportSummaryComponent],
  template: `
    <h1>{{ heading() }}</h1>
    <div class="body" #body>
      <div class="content" #content>
        <ng-content />
        @if (busy()) {
          <p class="busy-banner" role="alert">Export en cours, ne fermez pas le logiciel…</p>
        }
        @if (error(); as text) {
          <p class="error" #outcome>{{ text }}</p>
        }
        @if (summary(); as view) {
          <app-export-summary #outcome [view]="view" />
        }
      </div>
    </div>
    <div class="buttons">
      <button matButton="filled" type="button" [disabled]="busy()" (click)="start.emit()">
        {{ busy() ? 'Export en cours…' : 'Exporter' }}
      </button>
      <button matButton="outlined" type="button" [disabled]="busy()" (click)="dismiss.emit()">Fermer</button>
    </div>
  `,
  styles: `
    // The heading and the buttons stay in the window; what lies between
    // scrolls inside it when an outcome makes it taller than the window.
    :host {
      display: flex;
      flex-direction: column;
      gap: 1rem;
      padding: 1.5rem;
      box-sizing: border-box;
      height: 100%;
      // Small buttons, here and in the options.
      --mat-button-filled-container-height: 32px;
      --mat-button-outlined-container-height: 32px;
      --mat-button-filled-horizontal-padding: 14px;
      --mat-button-outlined-horizontal-padding: 14px;
    }
    h1 {
      flex: none;
      margin: 0;
      font-size: 1.1rem;
    }
    .body {
      flex: 1 1 auto;
      min-height: 0;
      overflow-y: auto;
      display: flex;
      flex-direction: column;
    }
    // A window taller than its content keeps the content at the bottom, by
    // the buttons; an auto margin, unlike flex-end, leaves an overflowing
    // top reachable by scrolling.
    .content {
      margin-top: auto;
      display: flex;
      flex-direction: column;
      gap: 1rem;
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
      flex: none;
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

  private readonly host: HTMLElement = inject(ElementRef).nativeElement;
  private readonly body = viewChild.required<ElementRef<HTMLElement>>('body');
  private readonly content = viewChild.required<ElementRef<HTMLElement>>('content');
  private readonly outcome = viewChild<ElementRef, ElementRef<HTMLElement>>('outcome', {
    read: ElementRef,
  });

  constructor() {
    const injector = inject(Injector);
    effect(() => {
      this.error();
      this.summary();
      untracked(() => afterNextRender(() => this.revealOutcome(), { injector }));
    });
  }

  /** The frame's height at which nothing would scroll: the window's fit. */
  naturalHeight(): number {
    return this.host.offsetHeight - this.body().nativeElement.clientHeight + this.content().nativeElement.offsetHeight;
  }

  private revealOutcome(): void {
    const outcome = this.outcome()?.nativeElement;
    if (!outcome) return;
    const body = this.body().nativeElement;
    const top = outcome.getBoundingClientRect().top - body.getBoundingClientRect().top + body.scrollTop;
    body.scrollTop = revealScrollTop(top, top + outcome.offsetHeight, body.clientHeight);
  }
}
