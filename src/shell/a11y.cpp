#include "shell/a11y.hpp"

#include <gtk/gtk-a11y.h>
#include <gtk/gtk.h>

namespace velmora::shell {
namespace {

AtkStateSet* (*toggle_button_ref_state_set)(AtkObject*) = nullptr;

// GTK 3's toggle button accessible (and so the menu button's, e.g. the file
// chooser's "new folder" button) answers NULL once its widget is destroyed.
// The accessibility bridge keeps such objects in its cache and, on every
// read of that cache, passes the NULL on: an Atk critical per state looked
// up and a GObject critical when it lets the set go. A defunct object is
// what the bridge expects instead.
AtkStateSet* ref_state_set_or_defunct(AtkObject* accessible) {
  AtkStateSet* set = toggle_button_ref_state_set(accessible);
  if (set != nullptr) return set;
  set = atk_state_set_new();
  atk_state_set_add_state(set, ATK_STATE_DEFUNCT);
  return set;
}

}  // namespace

void guard_accessibles() {
  // The class reference is kept for good so the patch stays in place.
  auto* klass = ATK_OBJECT_CLASS(g_type_class_ref(GTK_TYPE_TOGGLE_BUTTON_ACCESSIBLE));
  if (klass->ref_state_set == ref_state_set_or_defunct) return;
  toggle_button_ref_state_set = klass->ref_state_set;
  klass->ref_state_set = ref_state_set_or_defunct;
}

}  // namespace velmora::shell
