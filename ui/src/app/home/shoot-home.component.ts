import { Component, computed, inject, output, signal } from '@angular/core';
import { toSignal } from '@angular/core/rxjs-interop';
import { FormControl, ReactiveFormsModule, Validators } from '@angular/forms';
import { MatButtonModule } from '@angular/material/button';
import { MatFormFieldModule } from '@angular/material/form-field';
import { MatInputModule } from '@angular/material/input';
import { failureText } from '../bridge';
import { OpenedShoot } from '../models/models';
import { BackendService } from '../services/backend.service';
import { fieldErrorLines } from '../shared/field-errors';
import { NotificationService } from '../shared/notifications';

const NOM_MESSAGES = { required: "Nom de l'école requis" };

/** The way into the work while no shoot is open: open one, or create one. */
@Component({
  selector: 'app-shoot-home',
  imports: [ReactiveFormsModule, MatButtonModule, MatFormFieldModule, MatInputModule],
  templateUrl: './shoot-home.component.html',
  styleUrl: './shoot-home.component.scss',
})
export class ShootHomeComponent {
  private readonly backend = inject(BackendService);
  private readonly notifications = inject(NotificationService);

  readonly opened = output<OpenedShoot>();

  /** Blanks alone pass "required": only the create step trims. */
  readonly nom = new FormControl('', { nonNullable: true, validators: [Validators.required] });
  private readonly nomValue = toSignal(this.nom.valueChanges, { initialValue: this.nom.value });
  private readonly nomStatus = toSignal(this.nom.statusChanges, { initialValue: this.nom.status });
  readonly nomErrors = computed(() => {
    this.nomStatus();
    return fieldErrorLines(this.nom.errors, NOM_MESSAGES);
  });

  readonly busy = signal(false);
  readonly error = signal<string | null>(null);
  readonly createDisabled = computed(() => this.busy() || this.nomValue() === '');

  async openExisting(): Promise<void> {
    if (this.busy()) return;
    const folder = await this.askFolder();
    if (!folder) return;
    await this.run(() => this.backend.openShoot(folder));
  }

  async createNew(): Promise<void> {
    if (this.createDisabled()) return;
    const nom = this.nom.value.trim();
    if (nom === '') {
      this.notifications.error("Nom de l'école manquant", "Donne un nom à l'école avant de choisir le dossier.");
      return;
    }
    const parentDir = await this.askFolder();
    if (!parentDir) return;
    await this.run(() => this.backend.createShoot(parentDir, nom));
  }

  private async askFolder(): Promise<string | null> {
    try {
      return await this.backend.chooseDirectory();
    } catch (err) {
      this.error.set(failureText(err));
      return null;
    }
  }

  private async run(call: () => Promise<OpenedShoot>): Promise<void> {
    if (this.busy()) return;
    this.busy.set(true);
    this.error.set(null);
    try {
      this.opened.emit(await call());
    } catch (err) {
      this.error.set(failureText(err));
    } finally {
      this.busy.set(false);
    }
  }
}
