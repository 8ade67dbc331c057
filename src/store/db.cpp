/*
 * Wraps SQLite in three RAII types and builds the store's database on top of them. A Connection
 * owns the handle and closes it on destruction or move-assignment. Statements prepared from it
 * finalize themselves, and their typed column reads throw Error on a mismatch. A Transaction
 * begins on construction and rolls back on destruction unless committed. A failed rollback marks
 * the Connection unusable, after which exec and prepare throw. open_or_init creates the folders
 * and the file, applies the schema, then migrates older files column by column.
 */
#include "store/db.hpp"

#include <sqlite3.h>

#include <cerrno>
#include <system_error>

#include "base/error.hpp"

namespace velmora::db {

namespace {

// Prefers the connection's own message, which is more specific. Without a connection, it falls
// back to SQLite's generic text for the code.
[[noreturn]] void throw_sqlite(sqlite3* conn, int rc) {
  if (conn != nullptr) throw Error(sqlite3_errmsg(conn));
  throw Error(sqlite3_errstr(rc));
}

// Every statement uses IF NOT EXISTS, so running the script on an existing file leaves what is
// there. CHECK (id = 1) allows at most one row in ecole and in shoot_state.
constexpr std::string_view kSchema = R"sql(
CREATE TABLE IF NOT EXISTS ecole (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  nom TEXT NOT NULL,
  created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE TABLE IF NOT EXISTS classe (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  nom TEXT NOT NULL UNIQUE
);
CREATE TABLE IF NOT EXISTS eleve (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  classe_id INTEGER NOT NULL REFERENCES classe(id),
  nom TEXT NOT NULL,
  prenom TEXT NOT NULL,
  date_naissance TEXT,
  numero_ine TEXT,
  sexe TEXT,
  photo_path TEXT,
  preview_path TEXT,
  photo_assigned_at TEXT,
  is_absent INTEGER NOT NULL DEFAULT 0,
  photo_brightness INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS idx_eleve_classe ON eleve(classe_id);
CREATE TABLE IF NOT EXISTS shoot_state (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  classe_active_id INTEGER REFERENCES classe(id),
  eleve_courant_id INTEGER REFERENCES eleve(id),
  default_absent_photo_path TEXT
);
)sql";

// PRAGMA table_info lists one row per column; index 1 is the name. A failed
// step or an unreadable name is an error, not a missing column: migrations
// would otherwise add a column that is there or skip one to drop.
bool has_column(Connection& conn, std::string_view table, std::string_view column) {
  return with_context("Impossible d'inspecter le schéma de " + std::string(table), [&] {
    Statement stmt = conn.prepare("PRAGMA table_info(" + std::string(table) + ")");
    const int name = 1;
    while (stmt.step()) {
      if (stmt.text(name) == column) return true;
    }
    return false;
  });
}

void make_dir(const std::filesystem::path& dir, const char* message) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  // The second check covers a path that exists but is not a folder, reported as ENOTDIR under the
  // same context message.
  if (ec) throw std::move(Error(ec.message()).context(message));
  if (!std::filesystem::is_directory(dir, ec))
    throw std::move(Error(velmora::errno_text(ENOTDIR)).context(message));
}

}  // namespace

Connection::~Connection() {
  if (db_ != nullptr) sqlite3_close_v2(db_);
}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    if (db_ != nullptr) sqlite3_close_v2(db_);
    db_ = other.db_;
    other.db_ = nullptr;
    // The failure message moves with the handle, so a connection marked unusable stays unusable
    // after the assignment.
    unusable_ = std::move(other.unusable_);
  }
  return *this;
}

Connection Connection::open(const std::filesystem::path& path) {
  const std::string& p = path.native();
  // An embedded NUL would make SQLite see a shorter path than the one given.
  if (p.find('\0') != std::string::npos) throw Error("le chemin contient un caractère NUL");
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(p.c_str(), &raw,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI |
                               SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE,
                           nullptr);
  // The handle is wrapped before rc is checked, because SQLite can return one even when opening
  // fails. The Connection then closes it as the throw unwinds.
  Connection conn(raw);
  if (rc != SQLITE_OK) throw_sqlite(raw, rc);
  sqlite3_extended_result_codes(raw, 1);
  // Waits up to 5000 ms for another connection's lock before a statement fails with SQLITE_BUSY.
  sqlite3_busy_timeout(raw, 5000);
  // The whole store relies on foreign keys; some SQLite builds leave them off.
  conn.exec("PRAGMA foreign_keys = ON");
  return conn;
}

void Connection::check_usable() const {
  // Once the connection is marked unusable, exec and prepare throw the stored message instead of
  // touching the database.
  if (!unusable_.empty()) throw Error(unusable_);
}

void Connection::exec(std::string_view sql) {
  check_usable();
  std::string s(sql);
  char* msg = nullptr;
  int rc = sqlite3_exec(db_, s.c_str(), nullptr, nullptr, &msg);
  if (rc != SQLITE_OK) {
    std::string text = msg != nullptr ? msg : sqlite3_errstr(rc);
    sqlite3_free(msg);
    throw Error(text);
  }
}

Statement Connection::prepare(std::string_view sql) {
  check_usable();
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    throw_sqlite(db_, rc);
  }
  return Statement(*this, stmt);
}

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }

Statement::~Statement() {
  if (stmt_ != nullptr) sqlite3_finalize(stmt_);
}

Statement::Statement(Statement&& other) noexcept : conn_(other.conn_), stmt_(other.stmt_) {
  // conn_ is copied as is. Only the moved-from statement pointer is cleared, so exactly one
  // destructor finalizes the statement.
  other.stmt_ = nullptr;
}

void Statement::fail() const { throw Error(sqlite3_errmsg(conn_->raw())); }

Statement& Statement::bind(int pos, std::int64_t value) {
  if (sqlite3_bind_int64(stmt_, pos, value) != SQLITE_OK) fail();
  return *this;
}

Statement& Statement::bind(int pos, std::string_view value) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so value need not outlive the statement.
  if (sqlite3_bind_text64(stmt_, pos, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8) !=
      SQLITE_OK)
    fail();
  return *this;
}

Statement& Statement::bind(int pos, std::nullopt_t) {
  if (sqlite3_bind_null(stmt_, pos) != SQLITE_OK) fail();
  return *this;
}

Statement& Statement::bind(int pos, const std::optional<std::string_view>& value) {
  return value ? bind(pos, *value) : bind(pos, std::nullopt);
}

Statement& Statement::bind(int pos, const std::optional<std::string>& value) {
  return value ? bind(pos, std::string_view(*value)) : bind(pos, std::nullopt);
}

Statement& Statement::bind(int pos, const std::optional<std::int64_t>& value) {
  return value ? bind(pos, *value) : bind(pos, std::nullopt);
}

bool Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // Any other code, such as a busy database or a constraint failure, throws with the connection's
  // message.
  fail();
}

void Statement::run() {
  while (step()) {
  }
}

// Rewinds the statement for another run, keeping its bindings.
void Statement::reset() { sqlite3_reset(stmt_); }

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

std::string Statement::column_name(int index) const {
  const char* n = sqlite3_column_name(stmt_, index);
  return n != nullptr ? n : "";
}

bool Statement::is_null(int index) const {
  return sqlite3_column_type(stmt_, index) == SQLITE_NULL;
}

int Statement::index_of(std::string_view name) const {
  int n = column_count();
  for (int i = 0; i < n; ++i) {
    const char* c = sqlite3_column_name(stmt_, i);
    // The first column with that name wins. For example, with two columns named id, the index of
    // the first is returned.
    if (c != nullptr && name == c) return i;
  }
  throw Error("colonne introuvable : " + std::string(name));
}

std::int64_t Statement::int64(int index) const {
  int type = sqlite3_column_type(stmt_, index);
  // There is no conversion: a column holding 7.0 or '7' throws instead of reading as 7.
  if (type != SQLITE_INTEGER)
    throw Error("la colonne " + column_name(index) + " n'est pas un entier");
  return sqlite3_column_int64(stmt_, index);
}

std::string Statement::text(int index) const {
  int type = sqlite3_column_type(stmt_, index);
  if (type != SQLITE_TEXT) throw Error("la colonne " + column_name(index) + " n'est pas un texte");
  const unsigned char* p = sqlite3_column_text(stmt_, index);
  // A text column reads as NULL only when SQLite could not convert it.
  if (p == nullptr) throw Error(sqlite3_errstr(sqlite3_errcode(conn_->raw())));
  int len = sqlite3_column_bytes(stmt_, index);
  return std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(len));
}

std::optional<std::int64_t> Statement::optional_int64(int index) const {
  // NULL gives nullopt, while any other non-integer value still throws inside int64.
  if (is_null(index)) return std::nullopt;
  return int64(index);
}

std::optional<std::string> Statement::optional_text(int index) const {
  if (is_null(index)) return std::nullopt;
  return text(index);
}

// IMMEDIATE takes the write lock at once, so a conflict shows up here, after the busy timeout,
// rather than at the first write.
Transaction::Transaction(Connection& conn) : conn_(conn) { conn_.exec("BEGIN IMMEDIATE"); }

Transaction::~Transaction() {
  // SQLite ends the transaction itself after some failures (a full disk,
  // an I/O error); a ROLLBACK would then fail for no reason.
  if (!open_ || sqlite3_get_autocommit(conn_.raw()) != 0) return;
  char* msg = nullptr;
  int rc = sqlite3_exec(conn_.raw(), "ROLLBACK", nullptr, nullptr, &msg);
  if (rc != SQLITE_OK) {
    // Left open, the transaction would silently take in every later write
    // and lose it when the connection closes: refuse them instead.
    conn_.mark_unusable("une transaction n'a pas pu être annulée : " +
                        std::string(msg != nullptr ? msg : sqlite3_errstr(rc)));
  }
  sqlite3_free(msg);
}

void Transaction::commit() {
  conn_.exec("COMMIT");
  // open_ is cleared only after COMMIT succeeds. If COMMIT throws, the destructor still rolls
  // back.
  open_ = false;
}

void add_column_if_missing(Connection& conn, std::string_view table, std::string_view column,
                           std::string_view definition) {
  // Checking first makes each migration safe to run on every start. The definition is the whole
  // column clause, name included.
  if (has_column(conn, table, column)) return;
  with_context(
      "Impossible d'ajouter la colonne " + std::string(table) + "." + std::string(column), [&] {
        conn.exec("ALTER TABLE " + std::string(table) + " ADD COLUMN " + std::string(definition));
      });
}

void drop_column_if_exists(Connection& conn, std::string_view table, std::string_view column) {
  if (!has_column(conn, table, column)) return;
  with_context(
      "Impossible de supprimer la colonne " + std::string(table) + "." + std::string(column), [&] {
        conn.exec("ALTER TABLE " + std::string(table) + " DROP COLUMN " + std::string(column));
      });
}

Connection open_or_init(const std::filesystem::path& root) {
  make_dir(root / "eleves", "Impossible de créer le dossier eleves/");
  make_dir(root / "export", "Impossible de créer le dossier export/");
  // Creating eleves/ also creates root, which SQLite does not do, so shoot.db can be opened inside
  // it.
  Connection conn = with_context("Impossible d'ouvrir shoot.db",
                                 [&] { return Connection::open(root / "shoot.db"); });
  with_context("Impossible d'initialiser le schéma de shoot.db", [&] { conn.exec(kSchema); });

  // New files already get these columns from kSchema. Older files missing them get them here with
  // the same definitions.
  add_column_if_missing(conn, "eleve", "is_absent", "is_absent INTEGER NOT NULL DEFAULT 0");
  add_column_if_missing(conn, "eleve", "sexe", "sexe TEXT");
  add_column_if_missing(conn, "eleve", "photo_brightness",
                        "photo_brightness INTEGER NOT NULL DEFAULT 0");
  add_column_if_missing(conn, "shoot_state", "default_absent_photo_path",
                        "default_absent_photo_path TEXT");
  // The index is dropped before the ordre columns and rebuilt on classe_id afterwards, since DROP
  // COLUMN fails on a column that an index uses.
  with_context("Impossible de supprimer l'ancien index idx_eleve_classe",
               [&] { conn.exec("DROP INDEX IF EXISTS idx_eleve_classe"); });
  drop_column_if_exists(conn, "classe", "ordre");
  drop_column_if_exists(conn, "eleve", "ordre");
  with_context("Impossible de recréer idx_eleve_classe", [&] {
    conn.exec("CREATE INDEX IF NOT EXISTS idx_eleve_classe ON eleve(classe_id)");
  });
  return conn;
}

}  // namespace velmora::db
