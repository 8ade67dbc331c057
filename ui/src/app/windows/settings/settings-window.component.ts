import { Component } from '@angular/core';

@Component({
  selector: 'app-root',
  template: `<p>Paramètres</p>`,
})
export class SettingsWindowComponent {}
