import { Component, inject } from '@angular/core';
import { CurrentWindowService } from '../../services/current-window.service';
import { LogsService } from '../../services/logs.service';
import { resizeAndCenter } from '../../shared/resize-and-center';

/** The log window: the page's entries that reached this window. */
@Component({
  selector: 'app-root',
  template: `
    <div class="logs">
      <h1>Bienvenue dans les logs</h1>
      <p class="count">Journal ({{ logs().length }})</p>
      @if (logs().length === 0) {
        <p class="empty">Pas de logs</p>
      } @else {
        <ul>
          @for (entry of logs(); track $index) {
            <li [class]="entry.cls">{{ entry.time }} — {{ entry.message }}</li>
          }
        </ul>
      }
    </div>
  `,
  styles: `
    :host { display: block; height: 100vh; overflow-y: auto; box-sizing: border-box; }
    .logs { padding: 1.5rem 0.5rem 0.5rem; }
    h1 { margin: 0 0 0.5rem; font-size: 1.5rem; }
    .count, .empty { margin: 0; }
    ul {
      list-style: none;
      margin: 0.5rem 0 0;
      padding: 0;
      max-height: 200px;
      overflow-y: auto;
    }
    li {
      font-family: monospace;
      font-size: 0.8rem;
      padding: 0.3rem 0;
      border-bottom: 1px solid #333;
    }
    li.error { color: #f66; }
    li.warn { color: #ff6; }
    li.info { color: #6f6; }
  `,
})
export class LogsWindowComponent {
  readonly logs = inject(LogsService).logs;

  constructor() {
    resizeAndCenter(800, 600).catch((err) => console.error(err));
    inject(CurrentWindowService).hideOnClose();
  }
}
