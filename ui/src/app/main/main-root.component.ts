import { Component, effect, inject, signal, untracked } from '@angular/core';
import { ShootHomeComponent } from '../home/shoot-home.component';
import { OpenedShoot } from '../models/models';
import { AppMenuService } from '../services/app-menu.service';
import { CurrentWindowService } from '../services/current-window.service';
import { setDarkMode } from '../shared/theme';
import { WorkspaceComponent } from '../workspace/workspace.component';

/** The main window: the shoot home until a shoot is open, then its workspace. */
@Component({
  selector: 'app-root',
  imports: [ShootHomeComponent, WorkspaceComponent],
  template: `
    <div class="kit-root">
      <div class="column">
        @if (ecole(); as shoot) {
          <app-workspace [ecole]="shoot" />
        } @else {
          <app-shoot-home (opened)="ecole.set($event)" />
        }
      </div>
    </div>
  `,
  styles: `
    :host, .kit-root { display: block; height: 100%; }
    .column { display: flex; flex-direction: column; height: 100%; }
  `,
})
export class MainRootComponent {
  private readonly menu = inject(AppMenuService);
  /** The open shoot; once set it is only ever replaced by another. */
  readonly ecole = signal<OpenedShoot | null>(null);

  constructor() {
    setDarkMode(false);
    inject(CurrentWindowService)
      .center()
      .catch((err) => console.error(err));
    effect(() => {
      const open = this.ecole() !== null;
      untracked(() => this.menu.setShowEcoleSpecificMenuItems(open));
    });
    effect(() => {
      // Each menu opening is a new object, so reopening the same folder reloads too.
      const shoot = this.menu.shootOpened();
      if (shoot) untracked(() => this.ecole.set(shoot));
    });
  }
}
