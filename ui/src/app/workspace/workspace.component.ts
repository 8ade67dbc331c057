import { Component, input } from '@angular/core';
import { OpenedShoot } from '../models/models';

/** The open shoot's screen; the capture tools join it here. */
@Component({
  selector: 'app-workspace',
  template: `
    <section class="workspace">
      <h1>{{ ecole().nom }}</h1>
      <p class="folder">{{ ecole().folder }}</p>
    </section>
  `,
  styles: `
    .workspace { padding: 2rem; }
    h1 { margin: 0 0 0.5rem; }
    .folder { margin: 0; opacity: 0.7; font-family: monospace; }
  `,
})
export class WorkspaceComponent {
  readonly ecole = input.required<OpenedShoot>();
}
