// The main window's menu bar and the page's context menus.
#include <memory>
#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "bridge/accelerator.hpp"
#include "bridge/protocol.hpp"
#include "shell/app.hpp"
#include "shell/window_table.hpp"

namespace velmora::shell {
namespace {

struct MenuEntryTag {
  App* app;
  std::string id;
};

void on_menu_activate(GtkMenuItem*, gpointer data) {
  auto* tag = static_cast<MenuEntryTag*>(data);
  nlohmann::ordered_json payload = {{"id", tag->id}};
  tag->app->emit_menu_choice(payload);
}

// One context menu on screen: the choice made in `activate` is read once
// the menu has closed, since `deactivate` comes first.
struct Popup {
  GtkWidget* menu = nullptr;
  BridgeReply reply;
  int chosen = -1;
  bool answered = false;
  bool saw_press = false;  // a press on the menu itself
  bool saw_release = false;

  // Answers once, then lets the menu go.
  void finish() {
    if (answered) return;
    answered = true;
    reply(true, chosen < 0 ? "null" : std::to_string(chosen));
    GtkWidget* m = menu;
    menu = nullptr;
    if (m != nullptr) gtk_widget_destroy(m);
  }
};

// The menu is opened for a click GTK never saw (the page asks for it), so
// GTK takes the release of that click, when it comes after the menu shows
// (a right click still held, or a busy machine), for a click outside the
// menu and closes it at once. That first release, of a press the menu did
// not see, leaves the menu open unless it lands on an entry, where it chooses
// it as a press-drag-release does in any program.
gboolean on_popup_press(GtkWidget*, GdkEventButton*, gpointer data) {
  static_cast<Popup*>(data)->saw_press = true;
  return FALSE;
}

gboolean on_popup_release(GtkWidget* menu, GdkEventButton* event, gpointer data) {
  auto* popup = static_cast<Popup*>(data);
  if (popup->saw_release) return FALSE;
  popup->saw_release = true;
  if (popup->saw_press) return FALSE;
  GtkWidget* under = gtk_get_event_widget(reinterpret_cast<GdkEvent*>(event));
  GtkWidget* selected = gtk_menu_shell_get_selected_item(GTK_MENU_SHELL(menu));
  bool on_entry = selected != nullptr && under != nullptr &&
                  (under == selected || gtk_widget_is_ancestor(under, selected));
  return on_entry ? FALSE : TRUE;
}

struct PopupItem {
  std::shared_ptr<Popup> popup;
  int index;
};

// GTK shows a pop-up menu only once it holds the pointer, and otherwise shows
// nothing and sends no deactivate. Another client may hold the pointer for a
// moment (a busy window manager, a drag that ends), so the menu is tried
// again every 50 ms for a second, about as long as someone waits for a menu
// before clicking again; then the page hears that nothing was chosen.
constexpr guint kPopupRetryMs = 50;
constexpr int kPopupTries = 20;

struct PendingPopup {
  std::shared_ptr<Popup> popup;
  GdkWindow* target;  // held until the last try
  GdkRectangle rect;
  int tries_left;
};

bool show_popup(Popup& popup, GdkWindow* target, const GdkRectangle& rect) {
  gtk_menu_popup_at_rect(GTK_MENU(popup.menu), target, &rect, GDK_GRAVITY_NORTH_WEST,
                         GDK_GRAVITY_NORTH_WEST, nullptr);
  return gtk_widget_get_visible(popup.menu);
}

void show_popup_when_grabbed(std::shared_ptr<Popup> popup, GdkWindow* target,
                             const GdkRectangle& rect) {
  if (show_popup(*popup, target, rect)) return;
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, kPopupRetryMs,
      [](gpointer data) -> gboolean {
        auto* pending = static_cast<PendingPopup*>(data);
        Popup& p = *pending->popup;
        if (p.menu == nullptr || gdk_window_is_destroyed(pending->target)) return G_SOURCE_REMOVE;
        if (show_popup(p, pending->target, pending->rect)) return G_SOURCE_REMOVE;
        if (--pending->tries_left > 0) return G_SOURCE_CONTINUE;
        p.finish();
        return G_SOURCE_REMOVE;
      },
      new PendingPopup{popup, GDK_WINDOW(g_object_ref(target)), rect, kPopupTries},
      [](gpointer data) {
        auto* pending = static_cast<PendingPopup*>(data);
        // A window closed meanwhile: the page still gets its answer.
        if (pending->popup->menu != nullptr && gdk_window_is_destroyed(pending->target))
          pending->popup->finish();
        g_object_unref(pending->target);
        delete pending;
      });
}

}  // namespace

void App::emit_menu_choice(const nlohmann::ordered_json& payload) {
  windows_->run_script(dispatch_script(kMenuEvent, payload), kMainLabel);
}

void App::set_menu_bar(const std::vector<Submenu>& submenus) {
  Window* main_window = windows_->find(kMainLabel);
  if (main_window == nullptr || main_window->menu_bar == nullptr) return;
  Window& main = *main_window;
  GtkAccelGroup* accel = gtk_accel_group_new();
  std::vector<GtkWidget*> tops;
  for (const Submenu& sub : submenus) {
    GtkWidget* top = gtk_menu_item_new_with_label(sub.label.c_str());
    tops.push_back(top);
    GtkWidget* menu = gtk_menu_new();
    gtk_menu_set_accel_group(GTK_MENU(menu), accel);
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), menu);
    for (const MenuEntry& item : sub.items) {
      if (item.separator) {
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
        continue;
      }
      GtkWidget* entry = gtk_menu_item_new_with_label(item.text.c_str());
      g_signal_connect_data(
          entry, "activate", G_CALLBACK(on_menu_activate), new MenuEntryTag{this, item.id},
          [](gpointer d, GClosure*) { delete static_cast<MenuEntryTag*>(d); }, GConnectFlags(0));
      std::optional<std::string> gtk_acc =
          item.accelerator ? to_gtk_accelerator(*item.accelerator) : std::nullopt;
      if (gtk_acc) {
        guint key = 0;
        GdkModifierType mods = GdkModifierType(0);
        gtk_accelerator_parse(gtk_acc->c_str(), &key, &mods);
        if (key != 0)
          gtk_widget_add_accelerator(entry, "activate", accel, key, mods, GTK_ACCEL_VISIBLE);
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
    }
  }

  GList* old = gtk_container_get_children(GTK_CONTAINER(main.menu_bar));
  for (GList* l = old; l != nullptr; l = l->next) gtk_widget_destroy(GTK_WIDGET(l->data));
  g_list_free(old);
  if (main.accel_group != nullptr) {
    gtk_window_remove_accel_group(main.window, main.accel_group);
    g_object_unref(main.accel_group);
  }
  main.accel_group = accel;
  gtk_window_add_accel_group(main.window, accel);
  for (GtkWidget* top : tops) gtk_menu_shell_append(GTK_MENU_SHELL(main.menu_bar), top);
  if (tops.empty()) {
    gtk_widget_hide(main.menu_bar);
  } else {
    gtk_widget_show_all(main.menu_bar);
  }
}

void App::context_menu(const std::string& label, const std::vector<std::string>& items,
                       BridgeReply reply) {
  Window& w = *windows_->find(label);
  auto popup = std::make_shared<Popup>();
  popup->reply = std::move(reply);
  popup->menu = gtk_menu_new();
  int index = 0;
  for (const std::string& item : items) {
    GtkWidget* entry = gtk_menu_item_new_with_label(item.c_str());
    g_signal_connect_data(
        entry, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer d) {
          auto* p = static_cast<PopupItem*>(d);
          p->popup->chosen = p->index;
        }),
        new PopupItem{popup, index++},
        [](gpointer d, GClosure*) { delete static_cast<PopupItem*>(d); }, GConnectFlags(0));
    gtk_menu_shell_append(GTK_MENU_SHELL(popup->menu), entry);
  }
  g_signal_connect_data(
      popup->menu, "deactivate", G_CALLBACK(+[](GtkMenuShell*, gpointer d) {
        auto* holder = static_cast<std::shared_ptr<Popup>*>(d);
        g_idle_add_full(
            G_PRIORITY_DEFAULT_IDLE,
            [](gpointer data) -> gboolean {
              auto* p = static_cast<std::shared_ptr<Popup>*>(data);
              (*p)->finish();
              return G_SOURCE_REMOVE;
            },
            new std::shared_ptr<Popup>(*holder),
            [](gpointer data) { delete static_cast<std::shared_ptr<Popup>*>(data); });
      }),
      new std::shared_ptr<Popup>(popup),
      [](gpointer d, GClosure*) { delete static_cast<std::shared_ptr<Popup>*>(d); },
      GConnectFlags(0));
  g_signal_connect(popup->menu, "button-press-event", G_CALLBACK(on_popup_press), popup.get());
  g_signal_connect(popup->menu, "button-release-event", G_CALLBACK(on_popup_release), popup.get());
  gtk_widget_show_all(popup->menu);

  // The call comes from the page, not from a click GTK saw, so there is no
  // trigger event: place the menu at the pointer as the device reports it.
  GdkWindow* target = gtk_widget_get_window(GTK_WIDGET(w.view));
  if (target == nullptr || items.empty()) {
    popup->finish();
    return;
  }
  GdkDisplay* display = gdk_window_get_display(target);
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  int x = 0, y = 0;
  if (pointer != nullptr) gdk_window_get_device_position(target, pointer, &x, &y, nullptr);
  GdkRectangle rect{x, y, 1, 1};
  gtk_menu_attach_to_widget(GTK_MENU(popup->menu), GTK_WIDGET(w.view), nullptr);
  show_popup_when_grabbed(popup, target, rect);
}

}  // namespace velmora::shell
