import { TestBed } from '@angular/core/testing';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { OpenedShoot } from '../models/models';
import { NotificationService } from '../shared/notifications';
import { FakeBridge, installFakeBridge, uninstallFakeBridge } from '../testing/fake-bridge';
import { ShootHomeComponent } from './shoot-home.component';

describe('ShootHomeComponent', () => {
  let shell: FakeBridge;
  let notify: ReturnType<typeof vi.fn>;
  let home: ShootHomeComponent;
  let element: HTMLElement;
  let opened: OpenedShoot[];
  let fixture: ReturnType<typeof TestBed.createComponent<ShootHomeComponent>>;

  beforeEach(async () => {
    shell = installFakeBridge();
    notify = vi.fn();
    TestBed.configureTestingModule({ providers: [{ provide: NotificationService, useValue: { error: notify } }] });
    fixture = TestBed.createComponent(ShootHomeComponent);
    home = fixture.componentInstance;
    element = fixture.nativeElement;
    opened = [];
    home.opened.subscribe((s) => opened.push(s));
    await fixture.whenStable();
  });
  afterEach(() => uninstallFakeBridge());

  const openButton = () => element.querySelector<HTMLButtonElement>('.open-button')!;
  const createButton = () => element.querySelector<HTMLButtonElement>('.create-button')!;
  const nameInput = () => element.querySelector<HTMLInputElement>('#ecole-nom-input')!;

  async function type(text: string): Promise<void> {
    nameInput().value = text;
    nameInput().dispatchEvent(new Event('input'));
    await fixture.whenStable();
  }

  it('shows the texts of both cards', () => {
    const text = element.textContent!.replace(/\s+/g, ' ');
    expect(text).toContain('Velmora');
    expect(text).toContain('Ouvrir un shoot existant');
    expect(text).toContain("Choisis le dossier d'un shoot déjà créé (contient un fichier shoot.db).");
    expect(element.querySelector('code')!.textContent).toBe('shoot.db');
    expect(openButton().textContent!.trim()).toBe('Choisir un dossier…');
    expect(text).toContain('Créer un nouveau shoot');
    expect(text).toContain("Nom de l'école");
    expect(createButton().textContent!.trim()).toBe('Choisir le dossier parent…');
  });

  it('disables creation while the name is empty and says so once the field is touched', async () => {
    expect(createButton().disabled).toBe(true);
    expect(element.textContent).not.toContain("Nom de l'école requis");
    nameInput().dispatchEvent(new Event('blur'));
    await fixture.whenStable();
    expect(element.textContent).toContain("Nom de l'école requis");
    await type('   ');
    expect(createButton().disabled).toBe(false);
    expect(element.textContent).not.toContain("Nom de l'école requis");
  });

  it('refuses a name of blanks with a notification and no dialog', async () => {
    await type('  \t ');
    createButton().click();
    await shell.settle();
    expect(notify).toHaveBeenCalledWith("Nom de l'école manquant", "Donne un nom à l'école avant de choisir le dossier.");
    expect(shell.ops('dialog.open')).toEqual([]);
  });

  it('creates the shoot under the trimmed name and hands it on', async () => {
    shell.dialogAnswers.push('/photos');
    shell.onCommand('create_shoot', (a: Record<string, unknown>) => ({
      nom: a['ecoleNom'],
      folder: `${a['parentDir']}/${a['ecoleNom']}`,
    }));
    await type('  École Jules Ferry ');
    createButton().click();
    await shell.settle();
    expect(shell.invocations('create_shoot')).toEqual([{ parentDir: '/photos', ecoleNom: 'École Jules Ferry' }]);
    expect(opened).toEqual([{ nom: 'École Jules Ferry', folder: '/photos/École Jules Ferry' }]);
  });

  it('shows a failure above the cards, keeps the name, and keeps the text when a dialog is cancelled', async () => {
    shell.dialogAnswers.push('/photos');
    shell.failCommand('create_shoot', 'Le dossier existe déjà');
    await type('Ecole');
    createButton().click();
    await shell.settle();
    await fixture.whenStable();
    expect(element.querySelector('.error')!.textContent).toBe('Le dossier existe déjà');
    expect(nameInput().value).toBe('Ecole');
    expect(createButton().disabled).toBe(false);
    openButton().click(); // dialog cancelled
    await shell.settle();
    await fixture.whenStable();
    expect(element.querySelector('.error')!.textContent).toBe('Le dossier existe déjà');
    expect(opened).toEqual([]);
  });

  it('disables both buttons while a call runs and starts no second call', async () => {
    let answer: (v: unknown) => void = () => undefined;
    shell.onCommand('open_shoot', () => new Promise((resolve) => (answer = resolve)));
    shell.dialogAnswers.push('/s', '/t');
    await type('Ecole');
    openButton().click();
    await shell.settle();
    await fixture.whenStable();
    expect(home.busy()).toBe(true);
    expect(openButton().disabled).toBe(true);
    expect(createButton().disabled).toBe(true);
    await home.openExisting();
    expect(shell.invocations('open_shoot')).toHaveLength(1);
    answer({ nom: 'S', folder: '/s' });
    await shell.settle();
    await fixture.whenStable();
    expect(home.busy()).toBe(false);
    expect(openButton().disabled).toBe(false);
    expect(opened).toEqual([{ nom: 'S', folder: '/s' }]);
  });
});
