/*
 * Runs the tethering loop on its own thread. The loop opens the camera, waits for its events, and
 * holds each new file until its shot has gone quiet. It then downloads the file, and for non-JPEG
 * shots the camera's embedded preview, into staging files and records the photo under the current
 * target. Loop::run owns connecting and the retry policy, while Loop::watch owns one open device
 * and the single held capture. Each shot yields one event through process_capture, and a requested
 * stop ends the loop with TetheringStopped.
 */
#include "capture/camera_loop.hpp"

#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

#include "base/files.hpp"
#include "base/text.hpp"
#include "capture/control.hpp"
#include "capture/environment.hpp"
#include "capture/event.hpp"
#include "capture/filing.hpp"
#include "capture/messages.hpp"
#include "host.hpp"
#include "store/shoot.hpp"
#include "store/tethering.hpp"

namespace fs = std::filesystem;

namespace velmora::capture {
namespace {

// The texts start_loop uses for this loop, among them the one thrown while a loop already runs.
constexpr LoopKind kCameraLoop{
    "La boucle de tethering tourne déjà.",
    "Boucle de tethering arrêtée : ",
    "Boucle de tethering interrompue par un panic interne.",
};

constexpr const char* kClosedDuringCapture = "Le shoot a été fermé pendant l'écoute.";
constexpr const char* kDownloadFailed = "Échec du téléchargement du fichier depuis l'appareil";
constexpr const char* kInvalidPreviewPath = "Chemin d'aperçu invalide";
constexpr const char* kPreviewFolderFailed = "Impossible de créer le dossier des aperçus";
constexpr const char* kPreviewNotFetched = "Impossible de récupérer l'aperçu intégré du fichier";
constexpr const char* kPreviewNotWritten = "Impossible d'écrire l'aperçu sur disque";
// Beneath kDownloadFailed.
constexpr const char* kNotWholeJpeg = "le fichier reçu n'est pas un JPEG complet";

// The camera's preview of the file, written beside its final place.
files::StagedFile save_embedded_preview(Device& device, const CameraFilePath& file,
                                        const fs::path& dir) {
  std::string bytes;
  try {
    bytes = device.preview(file);
  } catch (CameraError& e) {
    // The camera error gains kPreviewNotFetched as its context before it is rethrown. A failure
    // while writing gets kPreviewNotWritten instead.
    throw std::move(e.context(kPreviewNotFetched));
  }
  return with_context(kPreviewNotWritten, [&] {
    // The preview is staged in `dir`, its final folder, and returned unplaced; file_capture places
    // it.
    auto staged = stage_in(dir);
    staged.write_all(bytes);
    return staged;
  });
}

CaptureEvent file_capture(shoot::ShootState& state, Device& device, const PendingCapture& capture,
                          const fs::path& eleves) {
  auto extension = split_name(capture.file_name).extension;
  // A name without an extension is filed as "dat"; otherwise the extension is lowercased, so
  // "IMG_1.CR2" gives "cr2".
  const std::string ext = extension ? text::ascii_lower(*extension) : "dat";
  auto target = read_target(state, kClosedDuringCapture, ext, capture.is_jpeg);
  // With no target the shot is not an error: a PhotoSkipped event carries the reason, and nothing
  // is downloaded.
  if (!target) return PhotoSkipped{kNoCurrentPupil};

  const fs::path class_dir = eleves / target->class_folder;
  // Created before staging, since the photo's staging file lives in this folder.
  create_folder(class_dir);

  const fs::path photo = shoot_root_join(eleves, target->paths.photo);
  const fs::path preview = shoot_root_join(eleves, target->paths.preview);

  // The download writes straight into the staging file's descriptor. Only JPEG shots get the
  // completeness check, because the verdict judges JPEG data.
  auto staged_photo = with_context(kDownloadFailed, [&] {
    auto staged = stage_in(class_dir);
    device.download(capture.camera_path, staged.fd());
    // A transfer cut short may still report success.
    if (capture.is_jpeg && judge_staged(staged) != JpegVerdict::complete)
      throw Error(kNotWholeJpeg);
    return staged;
  });
  std::optional<files::StagedFile> staged_preview;
  std::optional<PlacedFile> placed_preview;
  // Only a shot that is not a JPEG gets a preview: the camera's embedded one, staged in the
  // preview's folder, which is created first.
  if (!capture.is_jpeg) {
    if (!preview.has_parent_path()) throw Error(kInvalidPreviewPath);
    with_context(kPreviewFolderFailed, [&] { files::create_folders(preview.parent_path()); });
    staged_preview.emplace(
        save_embedded_preview(device, capture.camera_path, preview.parent_path()));
    placed_preview.emplace(*staged_preview, preview, kPreviewNotWritten);
  }
  std::optional<PlacedFile> placed_photo;
  // The photo's placement is always passed to record_photo; the preview's pointer is set only for
  // non-JPEG shots and is null otherwise.
  placed_photo.emplace(staged_photo, photo, kDownloadFailed);
  return record_photo(state, eleves, *target,
                      {&*placed_photo, placed_preview ? &*placed_preview : nullptr},
                      kClosedDuringCapture);
}

PendingCapture pending_from(const CameraFilePath& path) {
  PendingCapture capture;
  capture.file_name = text::to_utf8_lossy(path.name);
  // The stem from split_name is what watch compares to pair the files of one shot: "IMG_1.CR2" and
  // "IMG_1.JPG" share it.
  auto parts = split_name(capture.file_name);
  capture.stem = std::move(parts.stem);
  capture.is_jpeg = parts.extension && is_jpeg_extension(*parts.extension);
  capture.camera_path = path;
  return capture;
}

// How a connection ended.
struct Lost {
  CameraError error;
  bool worked;  // at least one wait on it succeeded
};

class Loop {
 public:
  Loop(Host& host, shoot::ShootState& state, const std::atomic<bool>& stop, Environment& env,
       fs::path eleves)
      : host_(host), state_(state), stop_(stop), env_(env), eleves_(std::move(eleves)) {}

  void run();

 private:
  // How a failed or quiet connection attempt is reported.
  enum class Retry {
    report,    // the first attempt, or the one right after a loss: one event
    quiet,     // later attempts: no event
    unusable,  // the camera opens but fails its first wait: no event until
               // a wait on it succeeds
  };

  std::optional<Lost> watch(Device& device, const std::string& model, bool announced);
  // Precondition: `pending` holds a capture. Every caller checks it first, and it is cleared once
  // the shot is filed.
  void file(Device& device, std::optional<PendingCapture>& pending) {
    process_capture(host_, state_, device, *pending, eleves_);
    pending.reset();
  }
  void send(const CaptureEvent& event) { emit(host_, event); }
  bool stopping() const { return stop_.load(); }

  Host& host_;
  shoot::ShootState& state_;
  const std::atomic<bool>& stop_;
  Environment& env_;
  const fs::path eleves_;
};

void Loop::run() {
  // Retry starts as report, so the first failed open sends one CameraDisconnected.
  Retry retry = Retry::report;
  // The attempt follows a lost connection at once.
  bool reconnecting = false;
  for (;;) {
    if (stopping()) {
      send(TetheringStopped{});
      return;
    }
    std::unique_ptr<Device> device;
    try {
      // A failed open sleeps kRetryPause and tries again. Only an attempt in the report state
      // sends an event and then turns the state to quiet; an unusable state stays unusable.
      device = env_.cameras.open();
    } catch (const CameraError& e) {
      if (retry == Retry::report) send(CameraDisconnected{describe_camera_error(e)});
      if (retry == Retry::report) retry = Retry::quiet;
      // A failed open ends the reconnect streak, so a later loss without any successful wait is
      // reported as an ordinary one.
      reconnecting = false;
      env_.clock.sleep_for(kRetryPause);
      continue;
    }
    std::string model;
    try {
      model = text::to_utf8_lossy(device->model());
    } catch (const CameraError& e) {
      // A camera that opened always has abilities: an internal fault.
      throw std::runtime_error(e.full());
    }
    // After an unusable camera, CameraConnected is held back until watch sees a wait succeed.
    const bool announced = retry != Retry::unusable;
    auto lost = watch(*device, model, announced);
    // watch returns nothing only after a stop, having already sent TetheringStopped.
    if (!lost) return;  // stopped; the camera is released on the way out

    if (!lost->worked && !announced) {
      // Still unusable: counts as a failed quiet attempt.
      device.reset();
      env_.clock.sleep_for(kRetryPause);
      continue;
    }
    send(CameraDisconnected{describe_camera_error(lost->error)});
    device.reset();
    // Checked again so that a stop asked for while the connection was failing does not lead to
    // another open.
    if (stopping()) {
      send(TetheringStopped{});
      return;
    }
    // Trace: a working connection is lost, so retry becomes report and reconnecting becomes true.
    // The reopened camera then fails its first wait, so it turns unusable and the retries pause.
    // Later a wait succeeds, watch sends CameraConnected, and its next loss is reported normally.
    if (!lost->worked && reconnecting) {
      // Lost again before any wait succeeded, right after reconnecting: a
      // driver that cannot wait for events. Reconnecting at once would
      // spin, so the quiet retries take over.
      retry = Retry::unusable;
      reconnecting = false;
      env_.clock.sleep_for(kRetryPause);
      continue;
    }
    // After a connection that worked, reopening starts at once, and a failed open is reported
    // again.
    retry = Retry::report;
    reconnecting = true;
  }
}

std::optional<Lost> Loop::watch(Device& device, const std::string& model, bool announced) {
  if (announced) send(CameraConnected{model});
  bool worked = false;
  std::optional<PendingCapture> pending;
  // Reset on every file_added, so kQuietTime counts from the last file of the shot.
  Clock::time_point pending_since{};
  for (;;) {
    CameraEvent event;
    try {
      event = device.wait_for_event(kEventWait);
    } catch (const CameraError& e) {
      // The held shot is still filed on this device before the loss is returned.
      if (pending) file(device, pending);
      return Lost{e, worked};
    }
    if (!worked) {
      worked = true;
      if (!announced) send(CameraConnected{model});
    }
    switch (event.kind) {
      case CameraEvent::Kind::timeout:
        // Example: a RAW arrives at 0 ms and its JPEG at 200 ms, which moves pending_since to 200.
        // The shot is then filed on the first timeout at or after 800 ms. A requested stop files
        // it at once.
        if (pending && (stopping() || env_.clock.now() - pending_since >= kQuietTime))
          file(device, pending);
        if (stopping()) {
          send(TetheringStopped{});
          return std::nullopt;
        }
        break;
      case CameraEvent::Kind::file_added: {
        PendingCapture next = pending_from(event.file);
        if (pending && pending->stem == next.stem) {
          // Another file of the held shot: a JPEG takes the place of a
          // file that is not one; anything else stays on the camera.
          if (next.is_jpeg && !pending->is_jpeg) {
            // The stem is left as it is, since both files share it.
            pending->file_name = std::move(next.file_name);
            pending->camera_path = std::move(next.camera_path);
            pending->is_jpeg = true;
          }
        } else {
          // A new stem means a new shot: the held one is filed first, and PhotoCapturing is sent
          // only for the first file of each shot.
          if (pending) file(device, pending);
          pending = std::move(next);
          send(PhotoCapturing{});
        }
        pending_since = env_.clock.now();
        break;
      }
      // Other events leave the held shot and its quiet timer as they are.
      case CameraEvent::Kind::other:
        break;
    }
  }
}

}  // namespace

void start_tethering(Host& host, shoot::ShootState& state, TetheringState& tethering,
                     Environment& env) {
  // The lambda captures references, so host, state, tethering and env must outlive the loop
  // thread.
  start_loop(tethering, kCameraLoop, env, [&host, &state, &tethering, &env] {
    run_tethering_loop(host, state, tethering.stop_requested, env);
  });
}

void run_tethering_loop(Host& host, shoot::ShootState& state,
                        const std::atomic<bool>& stop_requested, Environment& env) {
  auto eleves = prepare_eleves_folder(state);
  // Without a shoot, the loop reports CameraDisconnected and throws before it touches any camera.
  if (!eleves) {
    emit(host, CameraDisconnected{kNoShootAtStart});
    throw Error(kNoShootAtStart);
  }
  Loop(host, state, stop_requested, env, std::move(*eleves)).run();
}

void process_capture(Host& host, shoot::ShootState& state, Device& device,
                     const PendingCapture& capture, const fs::path& eleves) {
  // Whatever file_capture returns or throws becomes the single event that outcome_of yields, and
  // emit sends it.
  emit(host,
       outcome_of([&]() -> CaptureEvent { return file_capture(state, device, capture, eleves); }));
}

std::string describe_camera_error(const CameraError& error) {
  const std::string& text = error.outermost();
  // Only the camera-busy and USB-claim errors get the longer text with advice; any other error is
  // shown as its outermost message.
  if (error.code() != kErrorCameraBusy && error.code() != kErrorIoUsbClaim) return text;
  return std::string("Impossible d'accéder à l'appareil (") + text +
         "). Sur macOS, Image Capture ou Photos ouvre souvent l'appareil automatiquement au "
         "branchement et bloque l'accès exclusif dont libgphoto2 a besoin. Corrige avec : ouvre "
         "Image Capture, sélectionne cet appareil, et règle " +
         "\"Ouvrir : Aucune application\"" +
         " (ou quitte Image Capture / Photos), puis redémarre l'écoute.";
}

}  // namespace velmora::capture
