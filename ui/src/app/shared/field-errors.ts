import { ValidationErrors } from '@angular/forms';

/**
 * Turns a control's failing rules into the lines shown under the field:
 * the rule's message, or a generic line naming the rule.
 */
export function fieldErrorLines(
  errors: ValidationErrors | null | undefined,
  messages: Record<string, string>,
): string[] {
  if (!errors) return [];
  return Object.keys(errors).map((kind) => messages[kind] ?? `Erreur de validation : ${kind}`);
}
