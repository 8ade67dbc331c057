import {
  ApplicationConfig,
  inject,
  provideAppInitializer,
  provideBrowserGlobalErrorListeners,
  provideZonelessChangeDetection,
} from '@angular/core';
import { MAIN_LABEL } from './routes';
import { AppMenuService } from './services/app-menu.service';
import { SettingsService } from './services/settings.service';

/** Runs in every window before its root shows. */
export function startupStep(label: string): () => Promise<void> {
  return async () => {
    const settings = inject(SettingsService);
    const menu = inject(AppMenuService);
    // Not awaited: a window shows its defaults until the core answers.
    settings.load().catch(() => undefined);
    if (label === MAIN_LABEL) await menu.initialize();
  };
}

export function appConfig(label: string): ApplicationConfig {
  return {
    providers: [
      provideBrowserGlobalErrorListeners(),
      provideZonelessChangeDetection(),
      provideAppInitializer(startupStep(label)),
    ],
  };
}
