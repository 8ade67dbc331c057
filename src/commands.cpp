/*
 * Routes each named call from the page to its handler through a fixed table and turns the outcome
 * into exactly one reply. dispatch_command finds the entry and builds an ArgReader over the call's
 * arguments. It then either runs a plain handler on the calling thread, or asks an export entry
 * for work that runs on the blocking pool, or at once when no pool is set. Handlers read their
 * arguments before their work, so a bad argument ends the call as an ArgError before any store is
 * touched. Failures are logged with their full cause while the page gets only the outermost
 * message.
 */
#include "commands.hpp"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "base/json_read.hpp"
#include "capture/camera_loop.hpp"
#include "capture/complement.hpp"
#include "capture/control.hpp"
#include "capture/environment.hpp"
#include "export/export_commands.hpp"
#include "import/import.hpp"
#include "logging/logging.hpp"
#include "store/settings.hpp"
#include "store/shoot.hpp"
#include "store/students.hpp"
#include "store/tethering.hpp"

namespace velmora::commands {

using json = nlohmann::ordered_json;
using nlohmann::ordered_json;

namespace {

// A failed argument read: its text is the whole reply.
struct ArgError {
  // Already the whole message, so it is sent as it stands.
  std::string text;
};

// Reads the arguments of one call in the table's order; the first one that
// cannot be read ends the call before the work runs.
class ArgReader {
 public:
  // The command name is copied, but the arguments are held by reference. The reader must therefore
  // not outlive the call's Args; the export work copies what it reads instead of keeping the
  // reader.
  ArgReader(std::string_view name, const Args& args) : name_(name), args_(args) {}

  std::int64_t i64(const char* key) { return read(key, json_read::read_i64); }
  std::int32_t i32(const char* key) { return read(key, json_read::read_i32); }
  std::string text(const char* key) { return read(key, json_read::read_string); }

  // An absent key and a JSON null both give nothing. Any other value must decode as a string or
  // the call fails. A bytes payload fails even for an optional key.
  std::optional<std::string> optional_text(const char* key) {
    bytes_check(key);
    const json* v = find(key);
    if (v == nullptr || v->is_null()) return std::nullopt;
    return decode(key, *v, json_read::read_string);
  }

  template <typename F>
  auto read(const char* key, F&& reader) -> decltype(reader(std::declval<const json&>())) {
    bytes_check(key);
    const json* v = find(key);
    if (v == nullptr) fail(key, "command " + name_ + " missing required key " + key);
    return decode(key, *v, reader);
  }

 private:
  void bytes_check(const char* key) {
    // A bytes payload carries no keyed values, so every key read on it fails.
    if (args_.is_bytes)
      fail(key, "command " + name_ + " expected a value for key " + key +
                    " but the IPC call used a bytes payload");
  }

  const json* find(const char* key) const {
    // Arguments that are not an object count as an object without keys.
    if (!args_.json.is_object()) return nullptr;
    auto it = args_.json.find(key);
    return it == args_.json.end() ? nullptr : &*it;
  }

  template <typename F>
  auto decode(const char* key, const json& v, F&& reader) -> decltype(reader(v)) {
    try {
      return reader(v);
    } catch (const json_read::DecodeError& e) {
      fail(key, e.what());
    }
  }

  [[noreturn]] void fail(const char* key, const std::string& reason) {
    throw ArgError{"invalid args `" + std::string(key) + "` for command `" + name_ +
                   "`: " + reason};
  }

  std::string name_;
  const Args& args_;
};

using Handler = ordered_json (*)(ArgReader&, Context&);

template <typename F>
ordered_json on_shoot(Context& ctx, F&& work) {
  return shoot::with_shoot(ctx.shoot, std::forward<F>(work));
}

// --- Shoot -----------------------------------------------------------------

ordered_json create_shoot(ArgReader& a, Context& ctx) {
  std::string parent = a.text("parentDir");
  std::string nom = a.text("ecoleNom");
  return shoot::to_json(shoot::cmd_create_shoot(parent, nom, ctx.host, ctx.shoot, ctx.tethering));
}

// Followed by the path of the file kept, then by kKeptAsideName.
constexpr const char* kKeptAside = "Ancienne photo conservée dans ";
// Followed by the name it was set aside from, " : " and the cause.
constexpr const char* kKeptAsideName = ", faute de pouvoir la remettre sous ";

ordered_json open_shoot(ArgReader& a, Context& ctx) {
  // Each file that opening the shoot had to leave aside is logged as a warning before the reply.
  // The warning reads "Ancienne photo conservée dans {file}, faute de pouvoir la remettre sous
  // {name} : {cause}".
  std::string folder = a.text("folder");
  const shoot::OpenedShoot opened =
      shoot::cmd_open_shoot(folder, ctx.host, ctx.shoot, ctx.tethering);
  for (const auto& kept : opened.kept_aside)
    logging::write(
        logging::Level::warn, "commands",
        kKeptAside + kept.file.string() + kKeptAsideName + kept.name.string() + " : " + kept.cause);
  return shoot::to_json(opened);
}

// --- Pupils and classes ----------------------------------------------------

ordered_json list_classes(ArgReader&, Context& ctx) {
  return on_shoot(
      ctx, [](shoot::ShootHandle& h) { return students::to_json(students::list_classes(h.conn)); });
}

ordered_json list_eleves(ArgReader& a, Context& ctx) {
  auto classe_id = a.i64("classeId");
  return on_shoot(ctx, [&](shoot::ShootHandle& h) {
    return students::to_json(students::list_eleves(h.conn, classe_id));
  });
}

ordered_json add_eleve(ArgReader& a, Context& ctx) {
  auto classe_id = a.i64("classeId");
  auto nom = a.text("nom");
  auto prenom = a.text("prenom");
  auto date = a.optional_text("dateNaissance");
  auto ine = a.optional_text("numeroIne");
  auto sexe = a.optional_text("sexe");
  return on_shoot(ctx, [&](shoot::ShootHandle& h) {
    return students::to_json(
        students::add_eleve(h.conn, classe_id, {nom, prenom, date, ine, sexe}));
  });
}

ordered_json update_eleve(ArgReader& a, Context& ctx) {
  auto eleve_id = a.i64("eleveId");
  auto nom = a.text("nom");
  auto prenom = a.text("prenom");
  auto date = a.optional_text("dateNaissance");
  auto ine = a.optional_text("numeroIne");
  auto sexe = a.optional_text("sexe");
  return on_shoot(ctx, [&](shoot::ShootHandle& h) {
    return students::to_json(
        students::update_eleve(h.conn, eleve_id, {nom, prenom, date, ine, sexe}));
  });
}

ordered_json mark_eleve_absent(ArgReader& a, Context& ctx) {
  auto eleve_id = a.i64("eleveId");
  return on_shoot(ctx, [&](shoot::ShootHandle& h) {
    // The default image is looked up before the pupil is changed. Without one, the call fails and
    // the pupil stays as it was.
    auto path = shoot::get_default_absent_photo_path(h.conn);
    if (!path)
      throw velmora::Error("Aucune photo par défaut n'est configurée pour les élèves absents.");
    return students::to_json(students::mark_eleve_absent(h.conn, eleve_id, *path));
  });
}

ordered_json clear_eleve_photo(ArgReader& a, Context& ctx) {
  auto eleve_id = a.i64("eleveId");
  return on_shoot(ctx, [&](shoot::ShootHandle& h) {
    return students::to_json(students::clear_eleve_photo(h.conn, eleve_id));
  });
}

ordered_json set_eleve_brightness(ArgReader& a, Context& ctx) {
  auto eleve_id = a.i64("eleveId");
  auto brightness = a.i32("brightness");
  return on_shoot(ctx, [&](shoot::ShootHandle& h) {
    return students::to_json(students::set_eleve_brightness(h.conn, eleve_id, brightness));
  });
}

// --- Active class and current pupil -----------------------------------------

ordered_json delete_eleve(ArgReader& a, Context& ctx) {
  auto eleve_id = a.i64("eleveId");
  return on_shoot(ctx, [&](shoot::ShootHandle& h) {
    return students::to_json(students::delete_eleve_and_reposition(h, eleve_id));
  });
}

ordered_json set_classe_active(ArgReader& a, Context& ctx) {
  auto classe_id = a.i64("classeId");
  return on_shoot(ctx, [&](shoot::ShootHandle& h) {
    return students::to_json(students::set_classe_active(h, classe_id));
  });
}

ordered_json set_eleve_courant(ArgReader& a, Context& ctx) {
  auto eleve_id = a.i64("eleveId");
  return on_shoot(ctx, [&](shoot::ShootHandle& h) {
    // No value to return, so the reply is JSON null.
    students::set_eleve_courant(h, eleve_id);
    return ordered_json(nullptr);
  });
}

ordered_json eleve_courant_next(ArgReader&, Context& ctx) {
  return on_shoot(ctx, [](shoot::ShootHandle& h) {
    // Steps the current pupil forward by one; the previous command passes -1 instead.
    return students::to_json(students::step_eleve_courant(h, +1));
  });
}

ordered_json eleve_courant_previous(ArgReader&, Context& ctx) {
  return on_shoot(ctx, [](shoot::ShootHandle& h) {
    return students::to_json(students::step_eleve_courant(h, -1));
  });
}

// --- Settings ----------------------------------------------------------------

ordered_json get_settings(ArgReader&, Context& ctx) {
  return settings::to_json(settings::get_settings(ctx.host));
}

ordered_json save_settings(ArgReader& a, Context& ctx) {
  // The settings are decoded completely before saving, so a value that does not decode fails the
  // call and saves nothing.
  auto s = a.read("settings", settings::decode);
  settings::save_settings(ctx.host, s);
  return nullptr;
}

// --- Import -------------------------------------------------------------------

ordered_json preview_import(ArgReader& a, Context&) {
  return import::preview_import(a.text("filePath"));
}

ordered_json commit_import(ArgReader& a, Context& ctx) {
  auto path = a.text("filePath");
  auto mapping = a.read("mapping", import::decode_column_mapping);
  return on_shoot(ctx, [&](shoot::ShootHandle& h) {
    return import::to_json(import::commit_import(h.conn, path, mapping));
  });
}

// --- Capture -------------------------------------------------------------------

capture::Environment& capture_environment(Context& ctx) {
  // A context that carries its own environment, such as a ScriptedEnvironment's, uses it. Without
  // one, the libgphoto2 production environment is used.
  return ctx.capture != nullptr ? *ctx.capture : capture::default_environment();
}

ordered_json start_tethering(ArgReader&, Context& ctx) {
  capture::start_tethering(ctx.host, ctx.shoot, ctx.tethering, capture_environment(ctx));
  return nullptr;
}

ordered_json stop_tethering(ArgReader&, Context& ctx) {
  // Only asks the loop to stop and replies at once, without waiting for it to end.
  ctx.tethering.request_stop();
  return nullptr;
}

ordered_json start_complement_watching(ArgReader& a, Context& ctx) {
  auto folder = a.text("folder");
  capture::start_complement_watching(folder, ctx.host, ctx.shoot, ctx.tethering,
                                     capture_environment(ctx));
  return nullptr;
}

// --- Exports ------------------------------------------------------------------
// Decoded on the main loop; the returned work runs on the blocking pool and
// its result is the reply.

using Work = std::function<ordered_json()>;
using TaskHandler = Work (*)(ArgReader&, Context&);

template <exporter::ExportScope::Kind kind>
Work export_jpeg(ArgReader& a, Context& ctx) {
  // Arguments are read on the main loop in the order template, quality, destFolder. The work
  // copies the request but keeps the host and shoot state by reference, so the Context's host and
  // shoot must outlive the pool job.
  exporter::JpegRequest request{kind, a.text("template"),
                                a.read("quality", exporter::decode_quality),
                                a.optional_text("destFolder")};
  return [request = std::move(request), &host = ctx.host, &state = ctx.shoot] {
    return exporter::run_jpeg_command(request, host, state);
  };
}

template <bool active_class_only>
Work export_pdf(ArgReader& a, Context& ctx) {
  exporter::PdfRequest request{active_class_only, a.optional_text("destFolder")};
  // Only the destination folder is read; the template argument picks the scope.
  return [request = std::move(request), &state = ctx.shoot] {
    return exporter::run_pdf_command(request, state);
  };
}

// A failed call: the page gets `text` only, while the log keeps `cause`,
// the whole chain, once and in one line.
Reply failure(std::string_view name, const std::string& cause, std::string text) {
  // The log line names the command and carries the cause, while the reply carries only `text`.
  logging::write(logging::Level::warn, "commands",
                 "command `" + std::string(name) + "` failed: " + cause);
  return Reply::failure(std::move(text));
}

// The reply of a task: an internal fault that escapes it is told in
// English, naming the task, since no French context was added to it.
Reply run_task(const std::string& name, const Work& work) {
  try {
    return Reply::success(work());
  } catch (const velmora::Error& e) {
    return failure(name, e.full(), e.outermost());
  } catch (const std::exception& e) {
    std::string text = "task " + name + " failed: " + e.what();
    return failure(name, text, text);
  } catch (...) {
    std::string text = "task " + name + " failed";
    return failure(name, text, text);
  }
}

struct Command {
  const char* name;
  // Exactly one of the two: a plain command replies from `handler` on the
  // calling thread; an export's `task` returns the work for the pool.
  Handler handler;
  // An export entry leaves `handler` null and sets only this field.
  TaskHandler task = nullptr;
};

// The 26 commands the page may call.
constexpr Command kTable[] = {
    {"create_shoot", create_shoot},
    {"open_shoot", open_shoot},
    {"list_classes", list_classes},
    {"list_eleves", list_eleves},
    {"add_eleve", add_eleve},
    {"update_eleve", update_eleve},
    {"mark_eleve_absent", mark_eleve_absent},
    {"clear_eleve_photo", clear_eleve_photo},
    {"set_eleve_brightness", set_eleve_brightness},
    {"delete_eleve", delete_eleve},
    {"set_classe_active", set_classe_active},
    {"set_eleve_courant", set_eleve_courant},
    {"eleve_courant_next", eleve_courant_next},
    {"eleve_courant_previous", eleve_courant_previous},
    {"get_settings", get_settings},
    {"save_settings", save_settings},
    {"preview_import", preview_import},
    {"commit_import", commit_import},
    {"start_tethering", start_tethering},
    {"stop_tethering", stop_tethering},
    {"start_complement_watching", start_complement_watching},
    {"export_eleve", nullptr, export_jpeg<exporter::ExportScope::Kind::Eleve>},
    {"export_classe", nullptr, export_jpeg<exporter::ExportScope::Kind::Classe>},
    {"export_ecole", nullptr, export_jpeg<exporter::ExportScope::Kind::Ecole>},
    {"export_pdf_classe", nullptr, export_pdf<true>},
    {"export_pdf_ecole", nullptr, export_pdf<false>},
};

}  // namespace

bool dispatch_command(std::string_view name, const Args& args, Context& context,
                      const Responder& respond) {
  const Command* command = nullptr;
  // A linear scan over the table. Names are distinct, so at most one entry matches.
  for (const Command& c : kTable)
    if (name == c.name) command = &c;
  // An unknown name is logged and gets no reply: `respond` is never called, and false tells the
  // caller.
  if (command == nullptr) {
    logging::write(logging::Level::warn, "commands", not_found_text(name));
    return false;
  }

  ArgReader reader(name, args);
  if (command->task != nullptr) {
    Work work;
    try {
      // An argument error while building the work is answered at once on the calling thread, and
      // nothing is scheduled.
      work = command->task(reader, context);
    } catch (const ArgError& e) {
      respond(failure(name, e.text, e.text));
      return true;
    }
    // The name is copied into the job, since the string_view may not outlive this call. The
    // responder is copied for the same reason.
    auto job = [name = std::string(name), work = std::move(work), respond] {
      respond(run_task(name, work));
    };
    // Without a pool the work runs inline, so the reply is sent before dispatch_command returns.
    if (context.spawn_blocking) {
      context.spawn_blocking(std::move(job));
    } else {
      job();
    }
    return true;
  }
  const Handler handler = command->handler;
  Reply reply;
  try {
    reply = Reply::success(handler(reader, context));
  } catch (const ArgError& e) {
    reply = failure(name, e.text, e.text);
  } catch (const velmora::Error& e) {
    // The full chain of causes goes to the log; the page sees only the outermost message.
    reply = failure(name, e.full(), e.outermost());
  } catch (const std::exception& e) {
    // An internal fault still gets exactly one reply, so the page never hangs.
    reply = failure(name, e.what(), e.what());
  }
  respond(std::move(reply));
  return true;
}

// Also used for the warning logged when dispatch_command finds no entry.
std::string not_found_text(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

}  // namespace velmora::commands
