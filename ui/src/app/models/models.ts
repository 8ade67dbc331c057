/** The shoot that open_shoot and create_shoot answer with. */
export interface OpenedShoot {
  nom: string;
  folder: string;
}

export interface Classe {
  id: number;
  nom: string;
  totalEleves: number;
  elevesAvecPhoto: number;
}

export interface Eleve {
  id: number;
  classeId: number;
  classeNom: string;
  nom: string;
  prenom: string;
  dateNaissance: string | null;
  numeroIne: string | null;
  sexe: string | null;
  photoPath: string | null;
  previewPath: string | null;
  isAbsent: boolean;
  photoBrightness: number;
  photoAssignedAt: string | null;
}

export interface AppSettings {
  autoAdvanceEnabled: boolean;
  autoAdvanceDelaySecs: number;
  exportHdMaxSizeMb: number;
  exportLdMaxWidth: number;
  exportLdMaxHeight: number;
}

/** The first rows of a pupil list, each a row of cell texts. */
export interface ImportPreview {
  rows: string[][];
}

/** Column positions (from 0) of each field in the pupil list. */
export interface ColumnMapping {
  nom: number;
  prenom: number;
  classe: number;
  dateNaissance: number | null;
  ine: number | null;
  sexe: number | null;
  skipFirstRow: boolean;
}

export interface ImportResult {
  totalEleves: number;
  totalClasses: number;
}

export type LogClass = 'info' | 'warn' | 'error' | 'debug' | 'trace';

export interface LogEntry {
  id: number;
  time: string;
  message: string;
  cls: LogClass;
}

export type CaptureEvent =
  | { type: 'CameraConnected'; model: string }
  | { type: 'CameraDisconnected'; reason: string }
  | { type: 'PhotoCapturing' }
  | { type: 'PhotoAssigned'; eleveId: number; nom: string; prenom: string; path: string; previewPath: string }
  | { type: 'PhotoSkipped'; reason: string }
  | { type: 'Error'; message: string }
  | { type: 'TetheringStopped' };

/** Which variants a JPEG export writes. */
export type ExportQuality = 'hd' | 'ld' | 'both';

/** The reply of the three JPEG export commands. */
export interface ExportSummary {
  totalExported: number;
  /** "{prenom} {nom}" of each pupil named by name and first name for want of an INE. */
  identifiantFallbacks: string[];
  /** "{prenom} {nom} : {message}" for each pupil that failed. */
  errors: string[];
}

/** The reply of the two contact-sheet commands: one line per class or failure. */
export interface PdfExportSummary {
  classesWritten: string[];
  classesSkipped: string[];
  errors: string[];
}
