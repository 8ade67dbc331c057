import { bootstrapApplication } from '@angular/platform-browser';
import { appConfig } from './app/app.config';
import { activeBridge, failureText } from './app/bridge';
import { resolveRoute } from './app/routes';

// Lets automation and tools drive the core through the real transport.
(window as unknown as { velmora: unknown }).velmora = {
  invoke: (command: string, args?: Record<string, unknown>) => activeBridge().invoke(command, args),
};

async function start(): Promise<void> {
  const route = resolveRoute(location.hash);
  const root = await route.load();
  await bootstrapApplication(root, appConfig(route.label));
}

start().catch((err) => {
  console.error(err);
  alert(failureText(err));
});
