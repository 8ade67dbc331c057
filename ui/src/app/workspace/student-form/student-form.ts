import { Directive, output, signal } from '@angular/core';
import { toSignal } from '@angular/core/rxjs-interop';
import { FormControl, FormGroup, Validators } from '@angular/forms';
import { merge } from 'rxjs';
import { failureText } from '../../bridge';
import { Eleve } from '../../models/models';

export interface StudentFields {
  nom: string;
  prenom: string;
  dateNaissance: string;
  numeroIne: string;
  sexe: string;
}

/** Only the empty text counts as missing: a name of blanks goes to the core, which refuses it. */
const RULE_MESSAGES: Record<'nom' | 'prenom', string> = {
  nom: 'Le nom est obligatoire.',
  prenom: 'Le prénom est obligatoire.',
};

const text = (required = false) =>
  new FormControl('', { nonNullable: true, validators: required ? [Validators.required] : [] });

/** What the add and edit forms share: five fields, two rules, one save at a time. */
@Directive()
export abstract class StudentForm {
  readonly cancel = output<void>();
  abstract readonly submitLabel: string;

  readonly form = new FormGroup({
    nom: text(true),
    prenom: text(true),
    dateNaissance: text(),
    numeroIne: text(),
    sexe: text(),
  });
  readonly saving = signal(false);
  /** The core's refusal of the last save. */
  readonly formError = signal<string | null>(null);
  // Read so that rule messages and the submit button follow every change.
  private readonly status = toSignal(merge(this.form.statusChanges, this.form.events));

  /** Sends the five values to the core; resolves with the stored pupil. */
  protected abstract save(fields: StudentFields): Promise<Eleve>;
  /** Hands the stored pupil to the workspace. */
  protected abstract report(eleve: Eleve): void;

  firstError(field: 'nom' | 'prenom'): string | null {
    this.status();
    const control = this.form.controls[field];
    return control.touched && control.invalid ? RULE_MESSAGES[field] : null;
  }

  submitDisabled(): boolean {
    this.status();
    return this.saving() || this.form.invalid;
  }

  async submit(): Promise<void> {
    this.form.markAllAsTouched();
    if (this.form.invalid || this.saving()) return;
    this.saving.set(true);
    try {
      const eleve = await this.save(this.form.getRawValue());
      this.formError.set(null);
      this.report(eleve);
    } catch (err) {
      this.formError.set(failureText(err));
    } finally {
      this.saving.set(false);
    }
  }
}
