import { Component, inject, input, output } from '@angular/core';
import { ReactiveFormsModule } from '@angular/forms';
import { MatButtonModule } from '@angular/material/button';
import { Eleve } from '../../models/models';
import { BackendService } from '../../services/backend.service';
import { StudentFields, StudentForm } from './student-form';

/** A new pupil in the active class. */
@Component({
  selector: 'app-add-student',
  imports: [ReactiveFormsModule, MatButtonModule],
  templateUrl: './student-form.html',
  styleUrl: './student-form.scss',
})
export class AddStudentComponent extends StudentForm {
  private readonly backend = inject(BackendService);
  readonly classeId = input.required<number>();
  readonly added = output<Eleve>();
  readonly submitLabel = 'Ajouter';

  protected save(f: StudentFields): Promise<Eleve> {
    return this.backend.addEleve(this.classeId(), f.nom, f.prenom, f.dateNaissance, f.numeroIne, f.sexe);
  }

  protected report(eleve: Eleve): void {
    this.added.emit(eleve);
  }
}
