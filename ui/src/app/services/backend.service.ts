import { Injectable, inject } from '@angular/core';
import { Observable } from 'rxjs';
import { Bridge, eventStream } from '../bridge';
import {
  CaptureEvent,
  Classe,
  ColumnMapping,
  Eleve,
  ImportPreview,
  ImportResult,
  OpenedShoot,
} from '../models/models';

export interface ContextMenuItem {
  label: string;
  action: () => void;
}

/** Optional pupil texts travel as null when empty or not given. */
function optionalText(value: string | null | undefined): string | null {
  return value === undefined || value === null || value === '' ? null : value;
}

/**
 * Every core command that the main window's screens and the import wizard
 * call, plus the dialogs, the context menu and photo addresses. Failures
 * reject with the core's error text.
 */
@Injectable({ providedIn: 'root' })
export class BackendService {
  private readonly bridge = inject(Bridge);

  /** Payloads of "capture-event", one listener per subscriber. */
  readonly captureEvents$: Observable<CaptureEvent> = eventStream<CaptureEvent>(this.bridge, 'capture-event');

  createShoot(parentDir: string, ecoleNom: string): Promise<OpenedShoot> {
    return this.bridge.invoke('create_shoot', { parentDir, ecoleNom });
  }

  openShoot(folder: string): Promise<OpenedShoot> {
    return this.bridge.invoke('open_shoot', { folder });
  }

  listClasses(): Promise<Classe[]> {
    return this.bridge.invoke('list_classes');
  }

  listEleves(classeId: number): Promise<Eleve[]> {
    return this.bridge.invoke('list_eleves', { classeId });
  }

  addEleve(
    classeId: number,
    nom: string,
    prenom: string,
    dateNaissance?: string | null,
    numeroIne?: string | null,
    sexe?: string | null,
  ): Promise<Eleve> {
    return this.bridge.invoke('add_eleve', {
      classeId,
      nom,
      prenom,
      dateNaissance: optionalText(dateNaissance),
      numeroIne: optionalText(numeroIne),
      sexe: optionalText(sexe),
    });
  }

  updateEleve(
    eleveId: number,
    nom: string,
    prenom: string,
    dateNaissance?: string | null,
    numeroIne?: string | null,
    sexe?: string | null,
  ): Promise<Eleve> {
    return this.bridge.invoke('update_eleve', {
      eleveId,
      nom,
      prenom,
      dateNaissance: optionalText(dateNaissance),
      numeroIne: optionalText(numeroIne),
      sexe: optionalText(sexe),
    });
  }

  markEleveAbsent(eleveId: number): Promise<Eleve> {
    return this.bridge.invoke('mark_eleve_absent', { eleveId });
  }

  clearElevePhoto(eleveId: number): Promise<Eleve> {
    return this.bridge.invoke('clear_eleve_photo', { eleveId });
  }

  setEleveBrightness(eleveId: number, brightness: number): Promise<Eleve> {
    return this.bridge.invoke('set_eleve_brightness', { eleveId, brightness });
  }

  /** Resolves with the new current pupil, or null. */
  deleteEleve(eleveId: number): Promise<Eleve | null> {
    return this.bridge.invoke('delete_eleve', { eleveId });
  }

  /** Resolves with the current pupil of the class, or null. */
  setClasseActive(classeId: number): Promise<Eleve | null> {
    return this.bridge.invoke('set_classe_active', { classeId });
  }

  async setEleveCourant(eleveId: number): Promise<void> {
    await this.bridge.invoke('set_eleve_courant', { eleveId });
  }

  eleveCourantNext(): Promise<Eleve | null> {
    return this.bridge.invoke('eleve_courant_next');
  }

  eleveCourantPrevious(): Promise<Eleve | null> {
    return this.bridge.invoke('eleve_courant_previous');
  }

  previewImport(filePath: string): Promise<ImportPreview> {
    return this.bridge.invoke('preview_import', { filePath });
  }

  commitImport(filePath: string, mapping: ColumnMapping): Promise<ImportResult> {
    return this.bridge.invoke('commit_import', { filePath, mapping });
  }

  async startTethering(): Promise<void> {
    await this.bridge.invoke('start_tethering');
  }

  async stopTethering(): Promise<void> {
    await this.bridge.invoke('stop_tethering');
  }

  async startComplementWatching(folder: string): Promise<void> {
    await this.bridge.invoke('start_complement_watching', { folder });
  }

  /** Closes (destroys) the window running this page. */
  closeCurrentWindow(): Promise<void> {
    return this.bridge.destroyWindow();
  }

  /** Resolves with the chosen folder, or null when the dialog is cancelled. */
  chooseDirectory(): Promise<string | null> {
    return this.bridge.openDialog({ directory: true });
  }

  /** A Yes/No warning dialog; true only for Yes. */
  async confirm(message: string, title: string): Promise<boolean> {
    return (await this.bridge.confirmDialog(message, title)) === true;
  }

  /** A native pop-up menu at the pointer; the chosen entry's action runs. */
  async showContextMenu(items: ContextMenuItem[]): Promise<void> {
    const chosen = await this.bridge.contextMenu(items.map((item) => item.label));
    if (chosen !== null && chosen !== undefined) items[chosen]?.action();
  }

  /** Address of a local photo; a new stamp makes the web view fetch it again. */
  previewSrc(path: string, stamp?: string | number | null): string {
    const url = this.bridge.assetUrl(path);
    return stamp === undefined || stamp === null ? url : `${url}?t=${encodeURIComponent(String(stamp))}`;
  }
}
