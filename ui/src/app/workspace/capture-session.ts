import { computed, signal } from '@angular/core';
import { failureText } from '../bridge';
import type { CaptureEvent } from '../models/models';
import type { BackendService } from '../services/backend.service';
import type { LogsService } from '../services/logs.service';
import type { SettingsService } from '../services/settings.service';
import type { NotificationService } from '../shared/notifications';
import { PendingMove } from './pending-move';
import type { Roster } from './roster';

export type ConnectionState = 'idle' | 'connected' | 'disconnected';

type SessionBackend = Pick<
  BackendService,
  'startTethering' | 'stopTethering' | 'startComplementWatching' | 'chooseDirectory'
>;

type Reactions = { [K in CaptureEvent['type']]: (event: Extract<CaptureEvent, { type: K }>) => void };

/**
 * Listening to the camera or a watched folder, as this screen started it: the
 * controls' state, the connection line, the reactions to the core's capture
 * events and the one pending automatic move that a filed photo arms.
 */
export class CaptureSession {
  readonly sessionStarted = signal(false);
  readonly connectionState = signal<ConnectionState>('idle');
  readonly cameraModel = signal<string | null>(null);
  readonly disconnectReason = signal<string | null>(null);
  readonly stoppingTethering = signal(false);
  readonly watchedFolder = signal<string | null>(null);
  /** A new photo is on its way. */
  readonly capturingPhoto = signal(false);
  readonly autoAdvanceTimer = new PendingMove();

  readonly connectionText = computed(() => {
    if (!this.sessionStarted()) return 'Tethering arrêté.';
    const folder = this.watchedFolder();
    if (folder !== null) return `Surveillance du dossier : ${folder}`;
    const byState: Record<ConnectionState, string> = {
      idle: 'Recherche de caméra...',
      connected: this.cameraModel() ?? '',
      disconnected: this.disconnectReason() ?? '',
    };
    return byState[this.connectionState()];
  });
  readonly showsReason = computed(
    () => this.sessionStarted() && this.watchedFolder() === null && this.connectionState() === 'disconnected',
  );

  private readonly reactions: Reactions = {
    CameraConnected: (e) => {
      this.connectionState.set('connected');
      this.cameraModel.set(e.model);
      this.disconnectReason.set(null);
      this.logs.addLog(`Appareil détecté : ${e.model}`);
    },
    CameraDisconnected: (e) => {
      this.connectionState.set('disconnected');
      this.disconnectReason.set(e.reason);
      this.capturingPhoto.set(false);
      this.logs.addLog(`Déconnecté : ${e.reason}`, 'error');
    },
    PhotoCapturing: () => this.capturingPhoto.set(true),
    PhotoAssigned: (e) => {
      this.capturingPhoto.set(false);
      this.logs.addLog(`Photo assignée : ${e.prenom} ${e.nom}`);
      this.autoAdvanceTimer.cancel();
      this.roster.showFiledPhoto(e.previewPath);
      this.armAutoAdvance();
      this.roster.refreshAfterPhoto();
    },
    PhotoSkipped: (e) => {
      this.capturingPhoto.set(false);
      this.logs.addLog(`Capture ignorée : ${e.reason}`, 'error');
    },
    Error: (e) => {
      this.capturingPhoto.set(false);
      this.notifications.error('Erreur', `Erreur de capture : ${e.message}`);
      this.logs.addLog(`Erreur : ${e.message}`, 'error');
    },
    TetheringStopped: () => {
      this.sessionStarted.set(false);
      this.stoppingTethering.set(false);
      this.capturingPhoto.set(false);
      this.connectionState.set('idle');
      this.cameraModel.set(null);
      this.disconnectReason.set(null);
      this.watchedFolder.set(null);
      this.logs.addLog('Écoute arrêtée.');
    },
  };

  constructor(
    private readonly backend: SessionBackend,
    private readonly logs: Pick<LogsService, 'addLog'>,
    private readonly settings: Pick<SettingsService, 'current'>,
    private readonly notifications: Pick<NotificationService, 'error'>,
    /** Where a filed photo is shown and where the automatic move goes. */
    private readonly roster: Pick<Roster, 'showFiledPhoto' | 'refreshAfterPhoto' | 'move'>,
  ) {}

  async startTethering(): Promise<void> {
    try {
      await this.backend.startTethering();
      this.sessionStarted.set(true);
    } catch (err) {
      this.logs.addLog(`Échec du démarrage : ${failureText(err)}`, 'error');
    }
  }

  async watchFolder(): Promise<void> {
    try {
      const folder = await this.backend.chooseDirectory();
      if (!folder) return;
      await this.backend.startComplementWatching(folder);
      this.sessionStarted.set(true);
      this.watchedFolder.set(folder);
    } catch (err) {
      this.logs.addLog(`Échec du démarrage : ${failureText(err)}`, 'error');
    }
  }

  /** Only "TetheringStopped" ends the session; the stop command just asks. */
  async stopTethering(): Promise<void> {
    this.stoppingTethering.set(true);
    try {
      await this.backend.stopTethering();
    } catch (err) {
      this.stoppingTethering.set(false);
      this.logs.addLog(`Échec de l'arrêt : ${failureText(err)}`, 'error');
    }
  }

  onCaptureEvent(event: CaptureEvent): void {
    if (!Object.hasOwn(this.reactions, event.type)) return;
    (this.reactions[event.type] as (e: CaptureEvent) => void)(event);
  }

  /** The delay runs from the latest photo, whatever the screen shows when it ends. */
  private armAutoAdvance(): void {
    const { autoAdvanceEnabled, autoAdvanceDelaySecs } = this.settings.current();
    if (autoAdvanceEnabled) this.autoAdvanceTimer.arm(autoAdvanceDelaySecs * 1000, () => void this.roster.move('next'));
  }
}
