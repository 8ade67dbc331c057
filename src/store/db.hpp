// A thin RAII layer over SQLite's C API, and the shoot database's schema.
//
// Statements bind by position (?1, ?2, ...) and read rows by column name,
// because migrated databases put added columns at the end of their tables.
// Every SQLite failure becomes an Error holding SQLite's own message; callers
// add their French context with with_context().
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

struct sqlite3;
struct sqlite3_stmt;

namespace velmora::db {

class Statement;

class Connection {
 public:
  Connection() = default;
  explicit Connection(sqlite3* raw) : db_(raw) {}
  ~Connection();
  Connection(Connection&& other) noexcept : db_(other.db_), unusable_(std::move(other.unusable_)) {
    other.db_ = nullptr;
  }
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Opens `path` with the flags the shoot store relies on (read-write,
  // create, URI, no mutex, extended result codes, 5000 ms busy timeout,
  // foreign keys on). Throws Error with SQLite's message.
  static Connection open(const std::filesystem::path& path);

  // Runs one or more statements without parameters.
  void exec(std::string_view sql);
  Statement prepare(std::string_view sql);

  std::int64_t last_insert_rowid() const;
  // Rows matched by the last INSERT, UPDATE or DELETE.
  std::int64_t changes() const;

  sqlite3* raw() const { return db_; }
  explicit operator bool() const { return db_ != nullptr; }

  // From now on exec() and prepare() throw Error(`cause`): the connection
  // is in a state where any further work would be lost.
  void mark_unusable(std::string cause) { unusable_ = std::move(cause); }

 private:
  void check_usable() const;

  sqlite3* db_ = nullptr;
  std::string unusable_;
};

// One bindable value: NULL, INTEGER or TEXT.
class Statement {
 public:
  Statement(Connection& conn, sqlite3_stmt* stmt) : conn_(&conn), stmt_(stmt) {}
  ~Statement();
  Statement(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  Statement& operator=(Statement&&) = delete;

  // Positions count from 1, as ?1 does.
  Statement& bind(int pos, std::int64_t value);
  Statement& bind(int pos, std::string_view value);
  Statement& bind(int pos, std::nullopt_t);
  Statement& bind(int pos, const std::optional<std::string_view>& value);
  Statement& bind(int pos, const std::optional<std::string>& value);
  Statement& bind(int pos, const std::optional<std::int64_t>& value);
  Statement& bind(int pos, const char* value) { return bind(pos, std::string_view(value)); }
  Statement& bind(int pos, const std::string& value) { return bind(pos, std::string_view(value)); }
  Statement& bind(int pos, int value) { return bind(pos, static_cast<std::int64_t>(value)); }

  // Advances to the next row: true when a row is there, false at the end.
  bool step();
  // Runs a statement that returns no row of interest to its end.
  void run();
  // Makes the statement ready to run again; bindings stay until replaced.
  void reset();

  // Reading the current row. By position or by name; each throws Error when
  // the column holds NULL or a value of another storage class (the
  // optional_* forms accept NULL).
  int column_count() const;
  std::string column_name(int index) const;
  bool is_null(int index) const;
  std::int64_t int64(int index) const;
  std::string text(int index) const;
  std::optional<std::int64_t> optional_int64(int index) const;
  std::optional<std::string> optional_text(int index) const;

  int index_of(std::string_view name) const;
  std::int64_t int64(std::string_view name) const { return int64(index_of(name)); }
  std::string text(std::string_view name) const { return text(index_of(name)); }
  std::optional<std::int64_t> optional_int64(std::string_view name) const {
    return optional_int64(index_of(name));
  }
  std::optional<std::string> optional_text(std::string_view name) const {
    return optional_text(index_of(name));
  }

 private:
  [[noreturn]] void fail() const;

  Connection* conn_;
  sqlite3_stmt* stmt_;
};

// Runs `work` inside "BEGIN IMMEDIATE" ... "COMMIT", rolling back when it or
// the commit throws. Used by bulk writers that must be all or nothing. The
// write lock is taken at the start, where the busy timeout can wait for
// another writer: a transaction that has read first cannot wait to upgrade.
class Transaction {
 public:
  explicit Transaction(Connection& conn);
  ~Transaction();
  void commit();

 private:
  Connection& conn_;
  bool open_ = true;
};

// Opens the shoot database in `root`, creating folders, schema and applying
// the migrations. Throws Error with the French messages of the shoot store.
Connection open_or_init(const std::filesystem::path& root);

void add_column_if_missing(Connection& conn, std::string_view table, std::string_view column,
                           std::string_view definition);
void drop_column_if_exists(Connection& conn, std::string_view table, std::string_view column);

}  // namespace velmora::db
