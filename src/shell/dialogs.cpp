// File and folder choosers, the Yes/No question, and opening the licence
// notices with the desktop's default application.
#include <cctype>
#include <memory>
#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "bridge/protocol.hpp"
#include "shell/app.hpp"
#include "shell/window_table.hpp"

namespace velmora::shell {
namespace {

// Heap holder for a reply handed to a GLib callback: signal closures free it in their destroy
// notify, and the launch callback adopts it in a unique_ptr.
struct DialogJob {
  BridgeReply reply;
};

// GTK's patterns are case-sensitive; "*.[cC][sS][vV]" takes both cases.
std::string any_case_pattern(const std::string& extension) {
  // Letters become bracket pairs and other characters are copied, so "tar.gz" gives
  // "*.[tT][aA][rR].[gG][zZ]"; an empty extension gives "*.".
  std::string pattern = "*.";
  for (unsigned char c : extension) {
    if (std::isalpha(c)) {
      pattern += '[';
      pattern += static_cast<char>(std::tolower(c));
      pattern += static_cast<char>(std::toupper(c));
      pattern += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']') {
      // Glob metacharacters are dropped so an extension cannot widen the match: "c*v" becomes
      // "*.[cC][vV]".
      continue;
    } else {
      pattern += static_cast<char>(c);
    }
  }
  return pattern;
}

// A caller label with no window yields no parent, so the dialog opens unattached.
GtkWindow* parent_of(Window* w) { return w != nullptr ? w->window : nullptr; }

}  // namespace

void App::choose_file(const std::string& caller, const FileDialog& dialog, BridgeReply reply) {
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      dialog.title.c_str(), parent_of(windows_->find(caller)),
      dialog.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
      "_Ouvrir", "_Annuler");
  // Without a folder set, GTK opens on "Recent", where a folder cannot be
  // picked.
  gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), g_get_home_dir());
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);

  for (const FileFilter& f : dialog.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const std::string& extension : f.extensions)
      gtk_file_filter_add_pattern(filter, any_case_pattern(extension).c_str());
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);
  }

  g_signal_connect_data(
      chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer d) {
        auto* job = static_cast<DialogJob*>(d);
        // Cancel, closing the chooser, or an accepted choice with no file name all answer JSON
        // null; an accepted path is sent as a JSON string.
        std::string answer = "null";
        if (response == GTK_RESPONSE_ACCEPT) {
          if (char* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
            answer = to_json_text(nlohmann::ordered_json(std::string(file)));
            g_free(file);
          }
        }
        job->reply(true, answer);
        // Swapping in a no-op keeps a later response from answering the page twice and drops the
        // captured reply now.
        job->reply = [](bool, const std::string&) {};
        // Releases the reference taken at creation; the DialogJob itself is deleted by the destroy
        // notify when the handler goes with the chooser.
        g_object_unref(dialog);
      }),
      new DialogJob{std::move(reply)},
      [](gpointer d, GClosure*) { delete static_cast<DialogJob*>(d); }, GConnectFlags(0));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

void App::confirm(const std::string& caller, const std::string& message, const std::string& title,
                  BridgeReply reply) {
  // The "%s" format keeps a message containing % from being read as a format string.
  GtkWidget* dialog =
      gtk_message_dialog_new(parent_of(windows_->find(caller)),
                             GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                             GTK_MESSAGE_WARNING, GTK_BUTTONS_YES_NO, "%s", message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
        auto* job = static_cast<DialogJob*>(data);
        // Only Yes answers true; No and closing the window both answer false.
        job->reply(true, response == GTK_RESPONSE_YES ? "true" : "false");
        job->reply = [](bool, const std::string&) {};
        // Destroying the dialog disconnects the handler, whose destroy notify deletes the
        // DialogJob.
        gtk_widget_destroy(GTK_WIDGET(d));
      }),
      new DialogJob{std::move(reply)},
      [](gpointer d, GClosure*) { delete static_cast<DialogJob*>(d); }, GConnectFlags(0));
  gtk_widget_show(dialog);
}

void App::open_resource(const std::filesystem::path& path, BridgeReply reply) {
  // A stat failure reported through ec counts as missing instead of throwing a filesystem error.
  // Failures before the launch are thrown, so reply is called only once the launch finishes.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec))
    throw velmora::Error("the resource file `" + path.string() + "` is missing");
  GError* error = nullptr;
  char* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
  if (uri == nullptr) {
    std::string text = error->message;
    g_error_free(error);
    throw velmora::Error(text);
  }
  g_app_info_launch_default_for_uri_async(
      uri, nullptr, nullptr,
      [](GObject*, GAsyncResult* result, gpointer d) {
        // Adopting the job frees it after either outcome; the reply carries the launch error text,
        // or a fixed message if GIO gave none.
        std::unique_ptr<DialogJob> job(static_cast<DialogJob*>(d));
        GError* err = nullptr;
        if (g_app_info_launch_default_for_uri_finish(result, &err)) {
          job->reply(true, "null");
        } else {
          job->reply(false, err != nullptr ? err->message : "the file could not be opened");
          if (err != nullptr) g_error_free(err);
        }
      },
      new DialogJob{std::move(reply)});
  g_free(uri);
}

}  // namespace velmora::shell
