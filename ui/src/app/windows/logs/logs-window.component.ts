import { Component } from '@angular/core';

@Component({
  selector: 'app-root',
  template: `<p>Logs</p>`,
})
export class LogsWindowComponent {}
