import { Component, computed, inject, input, output } from '@angular/core';
import { Eleve } from '../../models/models';
import { BackendService } from '../../services/backend.service';
import { fullName } from '../workspace.logic';
import { LazyPhotoComponent } from './lazy-photo.component';

export type VignetteStatus = 'pas-encore' | 'absent' | 'fait';

export interface Vignette {
  eleve: Eleve;
  status: VignetteStatus;
  /** Address of the preview, or null when the pupil has none. */
  src: string | null;
}

export function vignetteStatus(eleve: Eleve): VignetteStatus {
  if (!eleve.photoPath) return 'pas-encore';
  return eleve.isAbsent ? 'absent' : 'fait';
}

/** The class at a glance: who is done, absent or still missing; a click jumps to the pupil. */
@Component({
  selector: 'app-quality-grid',
  imports: [LazyPhotoComponent],
  template: `
    @if (vignettes().length === 0) {
      <p class="empty">Aucun élève. Importe une liste pour commencer.</p>
    } @else {
      <div class="grid">
        @for (v of vignettes(); track v.eleve.id) {
          <button type="button" class="tile" [class]="v.status" [attr.data-eleve-id]="v.eleve.id" (click)="select.emit(v.eleve)">
            <div class="thumb">
              @if (v.src; as src) {
                <app-lazy-photo [src]="src" [alt]="name(v.eleve)" />
              } @else {
                <span class="placeholder">Pas encore de photo</span>
              }
            </div>
            <span class="name">{{ name(v.eleve) }}</span>
            @if (v.status === 'absent') {
              <span class="tag-absent">absent</span>
            }
          </button>
        }
      </div>
    }
  `,
  styles: `
    :host { display: block; height: 100%; overflow-y: auto; box-sizing: border-box; }
    .empty { margin: 3rem 0; text-align: center; opacity: 0.6; }
    .grid {
      display: grid;
      grid-template-columns: repeat(auto-fill, minmax(140px, 1fr));
      gap: 1rem;
      padding: 0.25rem;
    }
    .tile {
      display: flex;
      flex-direction: column;
      align-items: stretch;
      gap: 0.4rem;
      padding: 0.5rem;
      border: 1px solid #333;
      border-radius: 8px;
      background: transparent;
      color: inherit;
      font: inherit;
      cursor: pointer;
    }
    .tile.pas-encore { opacity: 0.6; }
    .tile.absent { border-style: dashed; }
    .thumb {
      aspect-ratio: 3 / 4;
      width: 100%;
      border-radius: 6px;
      background: rgba(0, 0, 0, 0.05);
      display: flex;
      align-items: center;
      justify-content: center;
    }
    .placeholder { font-size: 0.75rem; opacity: 0.6; text-align: center; padding: 0.25rem; }
    .name { text-align: center; font-size: 0.85rem; }
    .tag-absent { align-self: center; }
  `,
})
export class QualityGridComponent {
  private readonly backend = inject(BackendService);
  readonly eleves = input.required<readonly Eleve[]>();
  readonly folder = input.required<string>();
  readonly select = output<Eleve>();

  readonly vignettes = computed<Vignette[]>(() =>
    this.eleves().map((eleve) => ({
      eleve,
      status: vignetteStatus(eleve),
      src: eleve.previewPath
        ? this.backend.previewSrc(`${this.folder()}/${eleve.previewPath}`, eleve.photoAssignedAt)
        : null,
    })),
  );

  readonly name = fullName;
}
