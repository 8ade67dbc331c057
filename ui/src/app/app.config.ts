import {
  ApplicationConfig,
  inject,
  provideAppInitializer,
  provideBrowserGlobalErrorListeners,
  provideZonelessChangeDetection,
  Provider,
} from '@angular/core';
import { MAT_BUTTON_CONFIG } from '@angular/material/button';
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

/**
 * The kit's defaults for every screen. The stylesheet's accent and action-text colours hang on
 * the kit's primary colour class, which a button only carries when it is given a colour.
 */
export const KIT_DEFAULTS: Provider[] = [{ provide: MAT_BUTTON_CONFIG, useValue: { color: 'primary' } }];

export function appConfig(): ApplicationConfig {
  return {
    providers: [
      provideBrowserGlobalErrorListeners(),
      provideZonelessChangeDetection(),
      provideAppInitializer(startupStep),
      KIT_DEFAULTS,
    ],
  };
}
