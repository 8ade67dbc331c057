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

const YEAR_MONTH_DAY = /^(\d{4})-(\d{2})-(\d{2})$/;

/** A text the date input can show: a real calendar day written year-month-day. */
export function isYearMonthDay(text: string): boolean {
  const parts = YEAR_MONTH_DAY.exec(text);
  if (!parts) return false;
  const [year, month, day] = parts.slice(1).map(Number);
  const date = new Date(Date.UTC(year, month - 1, day));
  return date.getUTCFullYear() === year && date.getUTCMonth() === month - 1 && date.getUTCDate() === day;
}

/**
 * A stored birth date as the form holds it: what the date input shows, and a
 * stored text it cannot show (an imported "17/09/2015"), kept aside so that
 * it is shown beside the input and saved back unless a date is picked.
 */
export function splitBirthDate(stored: string | null): { picked: string; kept: string | null } {
  if (!stored || isYearMonthDay(stored)) return { picked: stored ?? '', kept: null };
  return { picked: '', kept: stored };
}

/** The birth date to save: the picked one, else the stored text the input could not show. */
export function birthDateToSave(picked: string, kept: string | null): string {
  return picked !== '' ? picked : (kept ?? '');
}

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
  /** The stored birth date that the date input cannot show, or null. */
  readonly keptBirthDate = signal<string | null>(null);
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

  /** The kept birth date, shown beside the input until a date is picked. */
  shownKeptBirthDate(): string | null {
    this.status();
    return this.form.controls.dateNaissance.value === '' ? this.keptBirthDate() : null;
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
      const fields = this.form.getRawValue();
      const dateNaissance = birthDateToSave(fields.dateNaissance, this.keptBirthDate());
      const eleve = await this.save({ ...fields, dateNaissance });
      this.formError.set(null);
      this.report(eleve);
    } catch (err) {
      this.formError.set(failureText(err));
    } finally {
      this.saving.set(false);
    }
  }
}
