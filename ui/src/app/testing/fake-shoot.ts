import { Classe, Eleve } from '../models/models';
import { FakeBridge } from './fake-bridge';

export const ABSENT_IMAGE = 'eleves/absent/default.png';

/** A pupil record with everything but its names defaulted. */
export function eleve(id: number, prenom: string, nom: string, more: Partial<Eleve> = {}): Eleve {
  return {
    id,
    classeId: 1,
    classeNom: 'CM1',
    nom,
    prenom,
    dateNaissance: null,
    numeroIne: null,
    sexe: null,
    photoPath: null,
    previewPath: null,
    isAbsent: false,
    photoBrightness: 0,
    photoAssignedAt: null,
    ...more,
  };
}

/**
 * The pupil and class commands of the core over an in-memory shoot, with the
 * core's rules for the current pupil: a class is entered at its first pupil
 * without a photo, moves are clamped at both ends, deleting the current pupil
 * makes the next one (else the one before) current.
 */
export class FakeShoot {
  activeClasseId: number | null = null;
  currentId: number | null = null;

  constructor(
    readonly classes: { id: number; nom: string }[],
    public eleves: Eleve[],
  ) {}

  install(shell: FakeBridge): this {
    const id = (a: Record<string, unknown>, key: string) => a[key] as number;
    shell
      .onCommand('list_classes', () => this.listClasses())
      .onCommand('list_eleves', (a: Record<string, unknown>) => this.listEleves(id(a, 'classeId')))
      .onCommand('set_classe_active', (a: Record<string, unknown>) => {
        const list = this.listEleves(id(a, 'classeId'));
        const chosen = list.find((e) => !e.photoPath) ?? list[0] ?? null;
        this.activeClasseId = id(a, 'classeId');
        this.currentId = chosen?.id ?? null;
        return chosen;
      })
      .onCommand('set_eleve_courant', (a: Record<string, unknown>) => {
        this.currentId = id(a, 'eleveId');
        return null;
      })
      .onCommand('eleve_courant_next', () => this.step(1))
      .onCommand('eleve_courant_previous', () => this.step(-1))
      .onCommand('mark_eleve_absent', (a: Record<string, unknown>) =>
        this.update(id(a, 'eleveId'), { photoPath: ABSENT_IMAGE, previewPath: ABSENT_IMAGE, isAbsent: true, photoAssignedAt: 'now' }),
      )
      .onCommand('clear_eleve_photo', (a: Record<string, unknown>) =>
        this.update(id(a, 'eleveId'), { photoPath: null, previewPath: null, isAbsent: false, photoAssignedAt: null }),
      )
      .onCommand('set_eleve_brightness', (a: Record<string, unknown>) =>
        this.update(id(a, 'eleveId'), { photoBrightness: a['brightness'] as number }),
      )
      .onCommand('delete_eleve', (a: Record<string, unknown>) => this.delete(id(a, 'eleveId')));
    return this;
  }

  listClasses(): Classe[] {
    return this.classes.map((c) => {
      const list = this.listEleves(c.id);
      return { ...c, totalEleves: list.length, elevesAvecPhoto: list.filter((e) => e.photoPath).length };
    });
  }

  listEleves(classeId: number): Eleve[] {
    return this.eleves
      .filter((e) => e.classeId === classeId)
      .sort((a, b) => a.nom.localeCompare(b.nom) || a.prenom.localeCompare(b.prenom))
      .map((e) => ({ ...e }));
  }

  get(id: number): Eleve {
    const found = this.eleves.find((e) => e.id === id);
    if (!found) throw 'Élève introuvable';
    return found;
  }

  /** What a capture does to the pupil's record. */
  file(id: number, previewPath: string): void {
    Object.assign(this.get(id), { photoPath: previewPath, previewPath, isAbsent: false, photoAssignedAt: 'now' });
  }

  private update(id: number, change: Partial<Eleve>): Eleve {
    return { ...Object.assign(this.get(id), change) };
  }

  private step(by: number): Eleve | null {
    if (this.activeClasseId === null) throw 'Aucune classe active : impossible de naviguer entre les élèves.';
    const list = this.listEleves(this.activeClasseId);
    if (list.length === 0) return (this.currentId = null);
    const start = Math.max(0, list.findIndex((e) => e.id === this.currentId));
    const target = list[Math.min(list.length - 1, Math.max(0, start + by))];
    this.currentId = target.id;
    return target;
  }

  private delete(id: number): Eleve | null {
    const gone = this.get(id);
    let successor: Eleve | null = null;
    if (this.currentId === id) {
      const list = this.listEleves(gone.classeId);
      const position = Math.max(0, list.findIndex((e) => e.id === id));
      const others = list.filter((e) => e.id !== id);
      successor = others[Math.min(position, others.length - 1)] ?? null;
      this.currentId = successor?.id ?? null;
    }
    this.eleves = this.eleves.filter((e) => e.id !== id);
    return successor;
  }
}
