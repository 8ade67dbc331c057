import { ComponentFixture, TestBed } from '@angular/core/testing';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { Eleve } from '../../models/models';
import { FakeBridge, installFakeBridge, uninstallFakeBridge } from '../../testing/fake-bridge';
import { eleve } from '../../testing/fake-shoot';
import { AddStudentComponent } from './add-student.component';
import { EditStudentComponent } from './edit-student.component';
import { birthDateToSave, splitBirthDate } from './student-form';

describe('the birth-date field rule', () => {
  it.each([
    ['nothing stored', null, '', null],
    ['a year-month-day date', '2015-09-17', '2015-09-17', null],
    ['an imported day/month/year text', '17/09/2015', '', '17/09/2015'],
    ['a day that does not exist', '2015-02-30', '', '2015-02-30'],
    ['a year-month-day text with one-digit parts', '2015-9-7', '', '2015-9-7'],
    ['free text', 'septembre 2015', '', 'septembre 2015'],
  ])('%s: the input shows %j, %j is kept beside it', (_, stored, picked, kept) => {
    expect(splitBirthDate(stored)).toEqual({ picked, kept });
  });

  it.each([
    ['nothing picked keeps the stored text', '', '17/09/2015', '17/09/2015'],
    ['a picked date replaces it', '2015-09-17', '17/09/2015', '2015-09-17'],
    ['nothing picked and nothing kept is no date', '', null, ''],
  ])('%s', (_, picked, kept, saved) => {
    expect(birthDateToSave(picked, kept)).toBe(saved);
  });
});

describe('pupil forms', () => {
  let shell: FakeBridge;
  beforeEach(() => {
    shell = installFakeBridge();
  });
  afterEach(() => uninstallFakeBridge());

  async function render<T>(fixture: ComponentFixture<T>) {
    await fixture.whenStable();
    await shell.settle();
    await fixture.whenStable();
  }
  const fields = (root: HTMLElement) => ({
    nom: root.querySelector<HTMLInputElement>('input[placeholder="Nom *"]')!,
    prenom: root.querySelector<HTMLInputElement>('input[placeholder="Prénom *"]')!,
    date: root.querySelector<HTMLInputElement>('input[type=date]')!,
    ine: root.querySelector<HTMLInputElement>('input[placeholder="Numéro INE"]')!,
    sexe: root.querySelector<HTMLSelectElement>('select')!,
    submit: root.querySelector<HTMLButtonElement>('button.submit')!,
  });
  function type(input: HTMLInputElement | HTMLSelectElement, value: string) {
    input.value = value;
    input.dispatchEvent(new Event(input.tagName === 'SELECT' ? 'change' : 'input'));
    input.dispatchEvent(new Event('blur'));
  }
  const text = (root: HTMLElement, selector: string) =>
    root.querySelector(selector)!.textContent!.replace(/\s+/g, ' ').trim();
  const errors = (root: HTMLElement) => [...root.querySelectorAll('.field-error, .form-error')].map((p) => p.textContent);

  describe('add', () => {
    let fixture: ComponentFixture<AddStudentComponent>;
    let added: Eleve[];
    let root: HTMLElement;
    beforeEach(async () => {
      fixture = TestBed.createComponent(AddStudentComponent);
      fixture.componentRef.setInput('classeId', 7);
      added = [];
      fixture.componentInstance.added.subscribe((e) => added.push(e));
      root = fixture.nativeElement;
      await render(fixture);
    });

    it('shows its fields, and the rule messages only once touched', async () => {
      const f = fields(root);
      expect([...f.sexe.options].map((o) => [o.value, o.text])).toEqual([
        ['', 'Sexe non renseigné'],
        ['M', 'M'],
        ['F', 'F'],
      ]);
      expect(root.querySelector('.sexe')!.textContent).toContain('Sexe');
      expect(f.date.closest('label')!.querySelector('.field-label')!.textContent).toBe('Date de naissance');
      expect(root.querySelector('.kept-date')).toBeNull();
      expect(f.submit.textContent!.trim()).toBe('Ajouter');
      expect(f.submit.disabled).toBe(true);
      expect(errors(root)).toEqual([]);
      root.querySelector('form')!.dispatchEvent(new Event('submit'));
      await render(fixture);
      expect(errors(root)).toEqual(['Le nom est obligatoire.', 'Le prénom est obligatoire.']);
      expect(shell.invocations('add_eleve')).toEqual([]);
      type(f.nom, 'Martin');
      await render(fixture);
      expect(errors(root)).toEqual(['Le prénom est obligatoire.']);
    });

    it('sends the names as typed and empty optional fields as null', async () => {
      shell.onCommand('add_eleve', (a: Record<string, unknown>) => eleve(10, a['prenom'] as string, a['nom'] as string));
      const f = fields(root);
      type(f.nom, ' Martin ');
      type(f.prenom, 'Alice');
      await render(fixture);
      expect(f.submit.disabled).toBe(false);
      f.submit.click();
      await render(fixture);
      expect(shell.invocations('add_eleve')).toEqual([
        { classeId: 7, nom: ' Martin ', prenom: 'Alice', dateNaissance: null, numeroIne: null, sexe: null },
      ]);
      expect(added.map((e) => e.id)).toEqual([10]);
    });

    it('lets blanks through to the core and shows its refusal with the values kept', async () => {
      shell.failCommand('add_eleve', 'Le nom et le prénom sont obligatoires.');
      const f = fields(root);
      type(f.nom, '   ');
      type(f.prenom, 'Alice');
      type(f.ine, '123');
      type(f.sexe, 'F');
      await render(fixture);
      f.submit.click();
      await render(fixture);
      expect(shell.invocations('add_eleve')[0]).toMatchObject({ nom: '   ', numeroIne: '123', sexe: 'F' });
      expect(errors(root)).toEqual(['Le nom et le prénom sont obligatoires.']);
      expect(f.prenom.value).toBe('Alice');
      expect(added).toEqual([]);
    });

    it('cancel emits', () => {
      let cancelled = 0;
      fixture.componentInstance.cancel.subscribe(() => cancelled++);
      root.querySelector<HTMLButtonElement>('button.cancel')!.click();
      expect(cancelled).toBe(1);
    });
  });

  describe('edit', () => {
    let fixture: ComponentFixture<EditStudentComponent>;
    let root: HTMLElement;
    const stored = eleve(5, 'Alice', 'Martin', { dateNaissance: '12/03/2015', numeroIne: '111A', sexe: 'F' });
    beforeEach(async () => {
      fixture = TestBed.createComponent(EditStudentComponent);
      fixture.componentRef.setInput('eleve', stored);
      root = fixture.nativeElement;
      await render(fixture);
    });

    it('starts from the pupil, sends a date it cannot show back unchanged, and clears a sex left unset', async () => {
      shell.onCommand('update_eleve', (a: Record<string, unknown>) => ({ ...stored, nom: a['nom'] as string }));
      let saved: Eleve | null = null;
      fixture.componentInstance.saved.subscribe((e) => (saved = e));
      const f = fields(root);
      expect([f.nom.value, f.prenom.value, f.ine.value, f.sexe.value]).toEqual(['Martin', 'Alice', '111A', 'F']);
      expect(f.submit.textContent!.trim()).toBe('Enregistrer');
      type(f.nom, 'Martin-Durand');
      type(f.sexe, '');
      await render(fixture);
      f.submit.click();
      await render(fixture);
      expect(shell.invocations('update_eleve')).toEqual([
        { eleveId: 5, nom: 'Martin-Durand', prenom: 'Alice', dateNaissance: '12/03/2015', numeroIne: '111A', sexe: null },
      ]);
      expect(saved!.nom).toBe('Martin-Durand');
    });

    it('shows an imported birth date beside the field and keeps it unless a date is picked', async () => {
      shell.onCommand('update_eleve', () => stored);
      const f = fields(root);
      expect(f.date.value).toBe('');
      expect([text(root, '.date-field .field-label'), text(root, '.date-field .kept-date')]).toEqual([
        'Date de naissance',
        '12/03/2015',
      ]);
      f.submit.click();
      await render(fixture);
      expect(shell.invocations('update_eleve')[0]).toMatchObject({ dateNaissance: '12/03/2015' });

      type(f.date, '2015-03-12');
      await render(fixture);
      expect(root.querySelector('.kept-date')).toBeNull();
      f.submit.click();
      await render(fixture);
      expect(shell.invocations('update_eleve')[1]).toMatchObject({ dateNaissance: '2015-03-12' });
    });

    it('shows a year-month-day birth date in the field, and clearing it stores none', async () => {
      shell.onCommand('update_eleve', () => stored);
      fixture.componentRef.setInput('eleve', { ...stored, dateNaissance: '2015-03-12' });
      await render(fixture);
      const f = fields(root);
      expect(f.date.value).toBe('2015-03-12');
      expect(root.querySelector('.kept-date')).toBeNull();
      type(f.date, '');
      await render(fixture);
      f.submit.click();
      await render(fixture);
      expect(shell.invocations('update_eleve')[0]).toMatchObject({ dateNaissance: null });
    });

    it('a reloaded record replaces what was typed', async () => {
      type(fields(root).nom, 'Brouillon');
      fixture.componentRef.setInput('eleve', { ...stored, nom: 'Martin', sexe: null });
      await render(fixture);
      expect(fields(root).nom.value).toBe('Martin');
      expect(fields(root).sexe.value).toBe('');
    });

    it('disables the button while saving', async () => {
      let answer: (v: unknown) => void = () => undefined;
      shell.onCommand('update_eleve', () => new Promise((resolve) => (answer = resolve)));
      fields(root).submit.click();
      await render(fixture);
      expect(fields(root).submit.disabled).toBe(true);
      answer(stored);
      await render(fixture);
      expect(fields(root).submit.disabled).toBe(false);
    });
  });
});
