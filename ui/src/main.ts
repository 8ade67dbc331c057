import { Injector } from '@angular/core';
import { bootstrapApplication } from '@angular/platform-browser';
import { appConfig } from './app/app.config';
import { activeBridge, failureText } from './app/bridge';
import { resolveRoute } from './app/roots';
import { LogClass } from './app/models/models';
import { LogsService } from './app/services/logs.service';
import { SettingsService } from './app/services/settings.service';

// The shell's document-start script defines `window.velmora.invoke` too; the
// page puts its own in place, so tools drive the core through the same bridge
// as the screens.
(window as unknown as { velmora: unknown }).velmora = {
  invoke: (command: string, args?: Record<string, unknown>) => activeBridge().invoke(command, args),
};

async function start(): Promise<void> {
  const route = resolveRoute(location.hash);
  const root = await route.load();
  const app = await bootstrapApplication(root, appConfig());
  exposeToAutomation(app.injector);
}

// Under WebDriver only: what this window's page holds, and its log, so that
// end-to-end tests can check every window. The log service is created on
// first use, as it is for the screens.
function exposeToAutomation(injector: Injector): void {
  if (!navigator.webdriver) return;
  Object.defineProperty(window, '__velmoraPage', {
    value: Object.freeze({
      settings: () => injector.get(SettingsService).current(),
      logs: () => injector.get(LogsService).logs(),
      addLog: (message: string, level?: LogClass) => injector.get(LogsService).addLog(message, level),
    }),
  });
}

start().catch((err) => {
  console.error(err);
  alert(failureText(err));
});
