import {
  ApplicationConfig,
  inject,
  provideAppInitializer,
  provideBrowserGlobalErrorListeners,
  provideZonelessChangeDetection,
} from '@angular/core';
import { Bridge } from './bridge';
import { MAIN_LABEL } from './routes';
import { AppMenuService } from './services/app-menu.service';
import { SettingsService } from './services/settings.service';

/**
 * Runs in every window before its root shows. Only the main window owns the menu bar; any
 * other window, even one showing the main root on an unknown fragment, leaves it alone.
 */
export async function startupStep(): Promise<void> {
  const settings = inject(SettingsService);
  const menu = inject(AppMenuService);
  const label = inject(Bridge).windowLabel();
  // Not awaited: a window shows its defaults until the core answers.
  settings.load().catch(() => undefined);
  if (label === MAIN_LABEL) await menu.initialize();
}

export function appConfig(): ApplicationConfig {
  return {
    providers: [
      provideBrowserGlobalErrorListeners(),
      provideZonelessChangeDetection(),
      provideAppInitializer(startupStep),
    ],
  };
}
