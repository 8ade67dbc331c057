import { Component } from '@angular/core';

@Component({
  selector: 'app-root',
  template: `<p>Velmora</p>`,
})
export class MainRootComponent {}
