import { Component, ElementRef, afterNextRender, inject, viewChild } from '@angular/core';
import { FormControl, FormGroup, ReactiveFormsModule, Validators } from '@angular/forms';
import { MatButtonModule } from '@angular/material/button';
import { MatCheckboxModule } from '@angular/material/checkbox';
import { MatFormFieldModule } from '@angular/material/form-field';
import { MatInputModule } from '@angular/material/input';
import { MatSliderModule } from '@angular/material/slider';
import { AppSettings } from '../../models/models';
import { CurrentWindowService } from '../../services/current-window.service';
import { LogsService } from '../../services/logs.service';
import { SettingsService } from '../../services/settings.service';
import { resizeAndCenter } from '../../shared/resize-and-center';

type Nullable<T> = { [K in keyof T]: T[K] | null };

/** The settings window: a form over the five application settings. */
@Component({
  selector: 'app-root',
  imports: [
    ReactiveFormsModule,
    MatButtonModule,
    MatCheckboxModule,
    MatFormFieldModule,
    MatInputModule,
    MatSliderModule,
  ],
  templateUrl: './settings-window.component.html',
  styleUrl: './settings-window.component.scss',
})
export class SettingsWindowComponent {
  private readonly settings = inject(SettingsService);
  private readonly logs = inject(LogsService);
  private readonly window = inject(CurrentWindowService);
  private readonly content = viewChild.required<ElementRef<HTMLElement>>('content');

  readonly form = new FormGroup({
    autoAdvanceEnabled: new FormControl<boolean | null>(null, Validators.required),
    autoAdvanceDelaySecs: new FormControl<number | null>(null, Validators.required),
    exportHdMaxSizeMb: new FormControl<number | null>(null, Validators.required),
    exportLdMaxWidth: new FormControl<number | null>(null, Validators.required),
    exportLdMaxHeight: new FormControl<number | null>(null, Validators.required),
  });

  constructor() {
    this.fill(this.settings.current());
    this.form.controls.autoAdvanceEnabled.valueChanges.subscribe((enabled) => this.syncDelayDisabled(enabled));
    // The form takes the stored values once; later "settings-changed" events leave it alone.
    this.settings.load().then(
      () => this.fill(this.settings.current()),
      () => undefined,
    );
    this.window.hideOnClose();

    afterNextRender(() => {
      const height = Math.ceil(this.content().nativeElement.getBoundingClientRect().height) + 50;
      resizeAndCenter(height, 420).then(
        (size) => this.logs.addLog('settings ' + JSON.stringify(size)),
        (err) => console.error(err),
      );
    });
  }

  /** Saves all five values, the greyed delay included, then hides the window. */
  async save(): Promise<void> {
    try {
      await this.settings.save(this.form.getRawValue() as AppSettings);
    } catch {
      // The core refused; the window stays open with what was typed.
      return;
    }
    await this.close();
  }

  /** Hides the window; nothing is saved or reset. */
  async close(): Promise<void> {
    await this.window.hide().catch((err) => console.error(err));
  }

  syncDelayDisabled(enabled: boolean | null): void {
    const delay = this.form.controls.autoAdvanceDelaySecs;
    if (enabled) delay.enable({ emitEvent: false });
    else delay.disable({ emitEvent: false });
  }

  /** Text of the delay in its label, as the page prints numbers (2.5, not 2,5). */
  delayText(): string {
    return String(this.form.controls.autoAdvanceDelaySecs.value);
  }

  private fill(value: Nullable<AppSettings>): void {
    this.form.setValue(
      {
        autoAdvanceEnabled: value.autoAdvanceEnabled,
        autoAdvanceDelaySecs: value.autoAdvanceDelaySecs,
        exportHdMaxSizeMb: value.exportHdMaxSizeMb,
        exportLdMaxWidth: value.exportLdMaxWidth,
        exportLdMaxHeight: value.exportLdMaxHeight,
      },
      { emitEvent: false },
    );
    this.syncDelayDisabled(value.autoAdvanceEnabled);
  }
}
