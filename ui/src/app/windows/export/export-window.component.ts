import {
  Component,
  ElementRef,
  Injector,
  afterNextRender,
  computed,
  inject,
  signal,
  viewChild,
} from '@angular/core';
import { MatButtonModule } from '@angular/material/button';
import { MatFormFieldModule } from '@angular/material/form-field';
import { MatInputModule } from '@angular/material/input';
import { MatRadioModule } from '@angular/material/radio';
import { failureText } from '../../bridge';
import { ExportQuality, ExportSummary } from '../../models/models';
import { ExportService } from '../../services/export.service';
import { resizeAndCenter } from '../../shared/resize-and-center';
import { ExportFrameComponent } from '../export-frame/export-frame.component';
import { ExportSession } from '../export-frame/export-session';
import {
  DEFAULT_CUSTOM_TEMPLATE,
  Preset,
  exportScope,
  exportSummaryView,
  presetTemplate,
  presets,
  previewFilename,
  qualities,
  qualityLabels,
  scopes,
  spliceToken,
  tokens,
} from './export-window.logic';

/** The JPEG export window of one scope: the pupil in front of the camera, the active class or every class. */
@Component({
  selector: 'app-root',
  imports: [MatButtonModule, MatFormFieldModule, MatInputModule, MatRadioModule, ExportFrameComponent],
  templateUrl: './export-window.component.html',
  styleUrl: './export-window.component.scss',
})
export class ExportWindowComponent {
  private readonly service = inject(ExportService);
  private readonly injector = inject(Injector);
  private readonly session = new ExportSession<ExportSummary>();
  private readonly templateInput = viewChild<ElementRef<HTMLInputElement>>('templateInput');
  private readonly frame = viewChild.required(ExportFrameComponent);

  protected readonly qualities = qualities;
  protected readonly qualityLabels = qualityLabels;
  protected readonly presets = presets;
  protected readonly tokens = tokens;

  readonly scope = signal(exportScope(location.hash)).asReadonly();
  readonly title = computed(() => scopes[this.scope()].title);
  readonly destFolder = signal<string | null>(null);
  readonly quality = signal<ExportQuality>('hd');
  readonly preset = signal<Preset>('nom-prenom');
  readonly customTemplate = signal(DEFAULT_CUSTOM_TEMPLATE);
  readonly busy = this.session.busy.asReadonly();
  readonly summary = this.session.summary.asReadonly();
  readonly error = this.session.error.asReadonly();

  readonly template = computed(() => presetTemplate(this.preset(), this.customTemplate()));
  readonly previewFilename = computed(() => previewFilename(this.template()));
  protected readonly summaryView = computed(() => {
    const summary = this.summary();
    return summary && exportSummaryView(summary, this.quality());
  });

  constructor() {
    const host: HTMLElement = inject(ElementRef).nativeElement;
    // Fitted to the options as they open; the frame scrolls whatever grows later.
    afterNextRender(() => {
      resizeAndCenter((this.frame().naturalHeight() || 800) + 50, host.clientWidth || 600).catch((err) =>
        console.error(err),
      );
    });
  }

  async chooseDestFolder(): Promise<void> {
    try {
      const folder = await this.service.chooseDestFolder();
      if (folder !== null) this.destFolder.set(folder);
    } catch (err) {
      this.session.error.set(failureText(err));
    }
  }

  resetDestFolder(): void {
    this.destFolder.set(null);
  }

  onCustomTemplateInput(event: Event): void {
    this.customTemplate.set((event.target as HTMLInputElement).value);
  }

  /** Puts a token in place of the template's selection, or at its end when the field is not shown. */
  insertToken(token: string): void {
    const input = this.templateInput()?.nativeElement;
    const text = this.customTemplate();
    if (!input) {
      this.customTemplate.set(text + token);
      return;
    }
    const next = spliceToken(text, input.selectionStart ?? text.length, input.selectionEnd ?? text.length, token);
    this.customTemplate.set(next.text);
    afterNextRender(
      () => {
        input.focus();
        input.setSelectionRange(next.caret, next.caret);
      },
      { injector: this.injector },
    );
  }

  /** Exports with the choices of this moment; an empty template goes to the core as it is. */
  runExport(): Promise<void> {
    const run = scopes[this.scope()].run;
    const [template, quality, destFolder] = [this.template(), this.quality(), this.destFolder()];
    return this.session.run(() => this.service[run](template, quality, destFolder));
  }

  close(): Promise<void> {
    return this.session.close();
  }
}
