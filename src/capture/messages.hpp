// Texts that more than one capture file uses, each defined once.
#pragma once

namespace velmora::capture {

inline constexpr const char* kNoShootAtStart =
    "Aucun shoot ouvert. Ouvre ou crée un shoot avant de démarrer l'écoute.";
inline constexpr const char* kNoCurrentPupil =
    "Aucun élève sélectionné : choisis une classe avant de shooter.";
inline constexpr const char* kCreateElevesFailed = "Impossible de créer le dossier eleves/";
// Followed by the folder's full path.
inline constexpr const char* kCreateFolderFailed = "Impossible de créer le dossier ";
// Followed by the file's full path.
inline constexpr const char* kRemoveOldFailed = "Impossible de supprimer l'ancien fichier ";
// Followed by the file's full path.
inline constexpr const char* kSetAsideFailed = "Impossible de mettre de côté l'ancien fichier ";
// No message exists for this: the thread library's text goes beneath it.
inline constexpr const char* kThreadNotStarted = "Impossible de démarrer la boucle de capture";

}  // namespace velmora::capture
