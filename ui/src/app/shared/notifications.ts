import { Component, Injectable, inject } from '@angular/core';
import { MatButtonModule } from '@angular/material/button';
import { MAT_SNACK_BAR_DATA, MatSnackBar, MatSnackBarRef } from '@angular/material/snack-bar';

interface NotificationData {
  label: string;
  text: string;
}

@Component({
  selector: 'app-error-notification',
  imports: [MatButtonModule],
  template: `
    <div class="notification" role="alert">
      <div class="body">
        <strong class="label">{{ data.label }}</strong>
        <span class="text">{{ data.text }}</span>
      </div>
      <button mat-button type="button" class="close" aria-label="Fermer" (click)="ref.dismiss()">✕</button>
    </div>
  `,
  styles: `
    .notification { display: flex; align-items: flex-start; gap: 0.75rem; }
    .body { display: flex; flex-direction: column; gap: 0.25rem; flex: 1; }
    .label { font-weight: 600; }
    .close { min-width: 0; color: inherit; }
  `,
})
export class ErrorNotificationComponent {
  readonly data = inject<NotificationData>(MAT_SNACK_BAR_DATA);
  readonly ref = inject(MatSnackBarRef<ErrorNotificationComponent>);
}

/** The kit's notifications, as the screens use them. */
@Injectable({ providedIn: 'root' })
export class NotificationService {
  private readonly snackBar = inject(MatSnackBar);

  /** An error notification that can be closed and closes by itself after 3 s. */
  error(label: string, text: string): void {
    this.snackBar.openFromComponent(ErrorNotificationComponent, {
      data: { label, text },
      duration: 3000,
      panelClass: 'notification-error',
      horizontalPosition: 'center',
      verticalPosition: 'top',
    });
  }
}
