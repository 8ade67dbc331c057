import { Injectable, inject, signal } from '@angular/core';
import { Bridge } from '../bridge';
import { AppSettings } from '../models/models';

export const SETTINGS_CHANGED = 'settings-changed';

/** The same values as the core's defaults. */
export const DEFAULT_SETTINGS: AppSettings = {
  autoAdvanceEnabled: true,
  autoAdvanceDelaySecs: 5,
  exportHdMaxSizeMb: 5,
  exportLdMaxWidth: 600,
  exportLdMaxHeight: 800,
};

/** This window's copy of the application settings. */
@Injectable({ providedIn: 'root' })
export class SettingsService {
  private readonly bridge = inject(Bridge);
  readonly settings = signal<AppSettings>({ ...DEFAULT_SETTINGS });
  readonly current = this.settings.asReadonly();

  constructor() {
    // Every window, the sender included, adopts what any window saves.
    void this.bridge.listen<AppSettings>(SETTINGS_CHANGED, (value) => this.settings.set(value));
  }

  /** Reads the settings from the core; a failure leaves them as they are. */
  async load(): Promise<void> {
    const loaded = await this.bridge.invoke<AppSettings>('get_settings');
    this.settings.set(loaded);
  }

  /**
   * Announces the values to every window first, then stores them; the other
   * windows keep the announced values even when the core refuses them.
   */
  async save(value: AppSettings): Promise<void> {
    this.bridge.emit(SETTINGS_CHANGED, value).catch((err) => console.error(err));
    await this.bridge.invoke('save_settings', { settings: value });
    this.settings.set(value);
  }
}
