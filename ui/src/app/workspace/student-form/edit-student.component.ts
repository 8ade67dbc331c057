import { Component, effect, inject, input, output } from '@angular/core';
import { ReactiveFormsModule } from '@angular/forms';
import { MatButtonModule } from '@angular/material/button';
import { Eleve } from '../../models/models';
import { BackendService } from '../../services/backend.service';
import { StudentFields, StudentForm, splitBirthDate } from './student-form';

/** Name, first name, birth date, INE number and sex of one pupil. */
@Component({
  selector: 'app-edit-student',
  imports: [ReactiveFormsModule, MatButtonModule],
  templateUrl: './student-form.html',
  styleUrl: './student-form.scss',
})
export class EditStudentComponent extends StudentForm {
  private readonly backend = inject(BackendService);
  readonly eleve = input.required<Eleve>();
  readonly saved = output<Eleve>();
  readonly submitLabel = 'Enregistrer';

  constructor() {
    super();
    // A reloaded record (a photo filed meanwhile) resets what was typed.
    effect(() => {
      const e = this.eleve();
      const birth = splitBirthDate(e.dateNaissance);
      this.keptBirthDate.set(birth.kept);
      this.form.setValue({
        nom: e.nom,
        prenom: e.prenom,
        dateNaissance: birth.picked,
        numeroIne: e.numeroIne ?? '',
        sexe: e.sexe ?? '',
      });
    });
  }

  protected save(f: StudentFields): Promise<Eleve> {
    return this.backend.updateEleve(this.eleve().id, f.nom, f.prenom, f.dateNaissance, f.numeroIne, f.sexe);
  }

  protected report(eleve: Eleve): void {
    this.saved.emit(eleve);
  }
}
