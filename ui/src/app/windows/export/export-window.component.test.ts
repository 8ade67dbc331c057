import { TestBed } from '@angular/core/testing';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { ExportSummary } from '../../models/models';
import { FakeBridge, installFakeBridge, uninstallFakeBridge } from '../../testing/fake-bridge';
import { ExportWindowComponent } from './export-window.component';

const SUMMARY: ExportSummary = {
  totalExported: 2,
  identifiantFallbacks: ['Marie Durand'],
  errors: ['Léo Petit : Impossible de décoder /s/eleves/CM1/Petit Léo.jpg'],
};

describe('ExportWindowComponent', () => {
  let shell: FakeBridge;
  let fixture: ReturnType<typeof TestBed.createComponent<ExportWindowComponent>>;
  let element: HTMLElement;

  async function open(hash = '#export-classe-window'): Promise<ExportWindowComponent> {
    location.hash = hash;
    fixture = TestBed.createComponent(ExportWindowComponent);
    element = fixture.nativeElement;
    await fixture.whenStable();
    await shell.settle();
    return fixture.componentInstance;
  }
  async function settle(): Promise<void> {
    await shell.settle();
    await fixture.whenStable();
  }

  const text = () => element.textContent!.replace(/\s+/g, ' ');
  const button = (label: string) =>
    [...element.querySelectorAll('button')].find((b) => b.textContent!.trim() === label);
  const radio = (label: string) =>
    [...element.querySelectorAll('mat-radio-button')]
      .find((r) => r.textContent!.trim() === label)!
      .querySelector('input')!;
  const templateInput = () => element.querySelector<HTMLInputElement>('#customTemplateInput');
  const preview = () => element.querySelector('.preview strong')!.textContent;

  beforeEach(() => {
    shell = installFakeBridge();
    shell.onCommand('export_classe', SUMMARY);
  });
  afterEach(() => {
    uninstallFakeBridge();
    location.hash = '';
  });

  it.each([
    ['#export-eleve-window', "Exporter l'élève sous le viseur", 'export_eleve'],
    ['#export-classe-window', 'Exporter la classe active', 'export_classe'],
    ['#export-ecole-window', 'Exporter toutes les classes', 'export_ecole'],
    ['', 'Exporter toutes les classes', 'export_ecole'],
  ])('in %j it is headed %j and runs %s', async (hash, title, command) => {
    shell.onCommand(command, SUMMARY);
    const window = await open(hash);
    expect(element.querySelector('h1')!.textContent).toBe(title);
    await window.runExport();
    expect(shell.invocations(command)).toEqual([
      { template: '[Nom] - [Prenom]', quality: 'hd', destFolder: null },
    ]);
  });

  it('lays out the groups, the choices and the preview, top to bottom', async () => {
    await open();
    expect(
      [...element.querySelectorAll('legend, mat-radio-button, .folder, .preview, button')].map((e) =>
        e.textContent!.replace(/\s+/g, ' ').trim(),
      ),
    ).toEqual([
      "Dossier d'export",
      'Par défaut (export/ dans le dossier du shoot)',
      'Choisir un dossier…',
      'Qualité',
      'HD seulement (≤ 5 Mo, archive/tirage)',
      'LD seulement (≤ 600x800 px, intranet)',
      'HD + LD',
      'Nom des fichiers',
      'Nom - Prénom',
      'Identifiant',
      'Identifiant_Nom_Prénom',
      'Personnalisé',
      'Aperçu : Durand - Marie.jpg',
      'Exporter',
      'Fermer',
    ]);
    expect(radio('HD seulement (≤ 5 Mo, archive/tirage)').checked).toBe(true);
    expect(radio('Nom - Prénom').checked).toBe(true);
    expect(templateInput()).toBeNull();
  });

  it.each([
    ['Nom - Prénom', 'Durand - Marie.jpg', '[Nom] - [Prenom]'],
    ['Identifiant', '1234567890A.jpg', '[Identifiant]'],
    ['Identifiant_Nom_Prénom', '1234567890A_Durand_Marie.jpg', '[Identifiant]_[Nom]_[Prenom]'],
    ['Personnalisé', 'Durand Marie - 2015-03-01.jpg', '[Nom] [Prenom] - [Date_Naissance]'],
  ])('the preset %j previews %j and exports with %j', async (label, name, template) => {
    const window = await open();
    radio('Personnalisé').click();
    await settle();
    radio(label).click();
    await settle();
    expect(preview()).toBe(name);
    await window.runExport();
    expect(shell.invocations('export_classe')[0]['template']).toBe(template);
  });

  it('follows the typed template and sends an empty one unchanged', async () => {
    const window = await open();
    radio('Personnalisé').click();
    await settle();
    const input = templateInput()!;
    expect(input.value).toBe('[Nom] [Prenom] - [Date_Naissance]');
    expect([...element.querySelectorAll('.tokens button')].map((b) => b.textContent!.trim())).toEqual([
      'Nom',
      'Prénom',
      'Identifiant',
      'Date de naissance',
      'Classe',
    ]);
    input.value = '[Classe]/[Nom]';
    input.dispatchEvent(new Event('input'));
    await settle();
    expect(preview()).toBe('CM2-A/Durand.jpg');
    input.value = '';
    input.dispatchEvent(new Event('input'));
    await settle();
    expect(preview()).toBe('.jpg');
    await window.runExport();
    expect(shell.invocations('export_classe')[0]['template']).toBe('');
  });

  it.each([
    ['the caret', 7, 7, '[Nom] -[Classe] [Prenom]', 15],
    ['a selection', 8, 16, '[Nom] - [Classe]', 16],
  ])('a token button replaces %s and leaves the caret after the token', async (_, start, end, value, caret) => {
    const window = await open();
    radio('Personnalisé').click();
    await settle();
    const input = templateInput()!;
    input.value = '[Nom] - [Prenom]';
    input.dispatchEvent(new Event('input'));
    input.setSelectionRange(start, end);
    button('Classe')!.focus();
    button('Classe')!.click();
    await settle();
    expect(input.value).toBe(value);
    expect(window.customTemplate()).toBe(value);
    expect(document.activeElement).toBe(input);
    expect([input.selectionStart, input.selectionEnd]).toEqual([caret, caret]);
  });

  it('appends a token to the template while the field is not shown', async () => {
    const window = await open();
    window.insertToken('[Classe]');
    expect(window.customTemplate()).toBe('[Nom] [Prenom] - [Date_Naissance][Classe]');
  });

  it('takes a folder from the dialog, keeps it on cancel and goes back to the default', async () => {
    const window = await open();
    expect(button('Par défaut')).toBeUndefined();
    shell.dialogAnswers.push('/photos/sortie', null);
    button('Choisir un dossier…')!.click();
    await settle();
    expect(shell.ops('dialog.open')).toEqual([{ op: 'dialog.open', directory: true }]);
    expect(element.querySelector('.folder')!.textContent).toBe('/photos/sortie');
    button('Choisir un dossier…')!.click();
    await settle();
    expect(window.destFolder()).toBe('/photos/sortie');
    radio('HD + LD').click();
    await settle();
    await window.runExport();
    expect(shell.invocations('export_classe')[0]).toEqual({
      template: '[Nom] - [Prenom]',
      quality: 'both',
      destFolder: '/photos/sortie',
    });

    button('Par défaut')!.click();
    await settle();
    expect(element.querySelector('.folder')!.textContent).toBe('Par défaut (export/ dans le dossier du shoot)');
    expect(button('Par défaut')).toBeUndefined();
  });

  it('shows the summary lines, the count naming the quality selected now', async () => {
    const window = await open();
    await window.runExport();
    await settle();
    const summary = element.querySelector('.summary')!;
    expect([...summary.querySelectorAll('p, li')].map((e) => [e.textContent, e.className])).toEqual([
      ['2 photo(s) exportée(s) (HD seulement (≤ 5 Mo, archive/tirage)).', ''],
      ['Sans INE, repli sur nom/prénom pour : Marie Durand', 'warning'],
      ['Échec pour 1 élève(s) :', 'error'],
      ['Léo Petit : Impossible de décoder /s/eleves/CM1/Petit Léo.jpg', ''],
    ]);
    radio('LD seulement (≤ 600x800 px, intranet)').click();
    await settle();
    expect(text()).toContain('2 photo(s) exportée(s) (LD seulement (≤ 600x800 px, intranet)).');
  });

  it('shows a failure of the command in place of the summary, and clears it on the next run', async () => {
    const window = await open();
    await window.runExport();
    shell.failCommand('export_classe', 'Aucune classe active dans la fenêtre principale.');
    await window.runExport();
    await settle();
    expect(element.querySelector('.summary')).toBeNull();
    expect(element.querySelector('p.error')!.textContent).toBe('Aucune classe active dans la fenêtre principale.');
    shell.onCommand('export_classe', { totalExported: 0, identifiantFallbacks: [], errors: [] });
    await window.runExport();
    await settle();
    expect(element.querySelector('p.error')).toBeNull();
    expect(element.querySelector('.summary')!.textContent!.trim()).toBe(
      '0 photo(s) exportée(s) (HD seulement (≤ 5 Mo, archive/tirage)).',
    );
  });

  it('disables every choice and button while it exports', async () => {
    let finish!: (summary: ExportSummary) => void;
    shell.onCommand('export_classe', () => new Promise((resolve) => (finish = resolve)));
    const window = await open();
    radio('Personnalisé').click();
    await settle();
    const running = window.runExport();
    await settle();
    expect(element.querySelector('[role=alert]')!.textContent).toBe('Export en cours, ne fermez pas le logiciel…');
    expect(button('Export en cours…')).toBeDefined();
    expect([...element.querySelectorAll('button, input')].every((e) => (e as HTMLInputElement).disabled)).toBe(true);
    finish(SUMMARY);
    await running;
    await settle();
    expect(element.querySelector('[role=alert]')).toBeNull();
    expect([...element.querySelectorAll('button, input')].some((e) => (e as HTMLInputElement).disabled)).toBe(false);
  });

  it('sizes, centres and focuses its window', async () => {
    await open();
    // Nothing is laid out here, so both fallbacks apply.
    expect(shell.ops('window.setSize')).toEqual([{ op: 'window.setSize', width: 600, height: 850 }]);
    expect(shell.ops('window.center')).toHaveLength(1);
    expect(shell.ops('window.focus')).toHaveLength(1);
  });
});
