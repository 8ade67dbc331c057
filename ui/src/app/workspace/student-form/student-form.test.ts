import { ComponentFixture, TestBed } from '@angular/core/testing';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { Eleve } from '../../models/models';
import { FakeBridge, installFakeBridge, uninstallFakeBridge } from '../../testing/fake-bridge';
import { eleve } from '../../testing/fake-shoot';
import { AddStudentComponent } from './add-student.component';
import { EditStudentComponent } from './edit-student.component';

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
      expect(f.date.placeholder).toBe('Date de naissance');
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
