import { TestBed } from '@angular/core/testing';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { AppSubmenu } from '../bridge';
import { AppMenuService, DEV_MODE } from '../services/app-menu.service';
import { DARK_MODE_KEY } from '../shared/theme';
import { FakeBridge, installFakeBridge, uninstallFakeBridge } from '../testing/fake-bridge';
import { MainRootComponent } from './main-root.component';

describe('MainRootComponent', () => {
  let shell: FakeBridge;

  beforeEach(async () => {
    shell = installFakeBridge();
    TestBed.configureTestingModule({ providers: [{ provide: DEV_MODE, useValue: false }] });
    await TestBed.inject(AppMenuService).initialize();
    localStorage.setItem(DARK_MODE_KEY, 'true');
  });
  afterEach(() => uninstallFakeBridge());

  const menuLabels = () =>
    (shell.ops('menu.setAppMenu').at(-1)!['submenus'] as AppSubmenu[]).map((s) => s.label);

  it('starts light and centred on the home, then shows the shoot opened there', async () => {
    const fixture = TestBed.createComponent(MainRootComponent);
    const element: HTMLElement = fixture.nativeElement;
    await fixture.whenStable();
    expect(localStorage.getItem(DARK_MODE_KEY)).toBe('false');
    expect(shell.ops('window.center')).toHaveLength(1);
    expect(element.querySelector('app-shoot-home')).not.toBeNull();
    expect(menuLabels()).toEqual(['Application']);

    fixture.componentInstance.ecole.set({ nom: 'École A', folder: '/s/École A' });
    await fixture.whenStable();
    await shell.settle();
    expect(element.querySelector('app-shoot-home')).toBeNull();
    expect(element.querySelector('app-workspace')!.textContent).toContain('École A');
    expect(menuLabels()).toEqual(['Application', 'Élèves', 'Exporter']);
  });

  it('replaces the open shoot by one opened from the menu, the same folder included', async () => {
    shell.onCommand('open_shoot', (a: Record<string, unknown>) => ({ nom: 'B', folder: a['folder'] }));
    const fixture = TestBed.createComponent(MainRootComponent);
    const root = fixture.componentInstance;
    await fixture.whenStable();
    shell.dialogAnswers.push('/s/B', '/s/B');
    shell.fire('velmora://menu', { id: 'open-shoot' });
    await shell.settle();
    await fixture.whenStable();
    const first = root.ecole();
    expect(first).toEqual({ nom: 'B', folder: '/s/B' });
    shell.fire('velmora://menu', { id: 'open-shoot' });
    await shell.settle();
    await fixture.whenStable();
    expect(root.ecole()).not.toBe(first);
    expect(fixture.nativeElement.querySelector('app-workspace').textContent).toContain('/s/B');
  });
});
