import { computed, signal } from '@angular/core';
import { failureText } from '../bridge';
import type { BackendService } from '../services/backend.service';
import type { LogsService } from '../services/logs.service';
import type { Roster } from './roster';
import { brightnessLabel, displayedBrightness } from './workspace.logic';

/**
 * The current pupil's photo brightness: the filter follows the slider while it
 * moves, and the core stores the value where it is released.
 */
export class PhotoBrightness {
  readonly draggingBrightness = signal<number | null>(null);
  readonly displayedBrightness = computed(() =>
    displayedBrightness(this.draggingBrightness(), this.roster.currentEleve()),
  );
  readonly brightnessIntercept = computed(() => this.displayedBrightness() / 255);
  readonly label = computed(() => brightnessLabel(this.displayedBrightness()));

  constructor(
    private readonly backend: Pick<BackendService, 'setEleveBrightness'>,
    private readonly logs: Pick<LogsService, 'addLog'>,
    private readonly roster: Pick<Roster, 'currentEleve' | 'replaceEleve'>,
  ) {}

  drag(value: number): void {
    this.draggingBrightness.set(value);
  }

  /**
   * Stores the released value; after a failure the slider and photo go back to the stored one.
   * A value moved again while this one was being stored (arrow keys pressed in a row) stays
   * under the slider, so the next press starts from it rather than from the older reply.
   */
  async release(): Promise<void> {
    const current = this.roster.currentEleve();
    const brightness = this.displayedBrightness();
    try {
      if (!current) return;
      this.roster.replaceEleve(await this.backend.setEleveBrightness(current.id, brightness));
    } catch (err) {
      this.logs.addLog(`Impossible de régler la luminosité : ${failureText(err)}`, 'error');
    } finally {
      if (this.draggingBrightness() === brightness) this.draggingBrightness.set(null);
    }
  }
}
