// open_ledger.cpp: NVBURN_LEDGER's two forms, the network-file-system refusal, and the schema check.
#include "ledger/open_ledger.h"

#include <filesystem>

#include "util/secrets.h"
#include "util/text_format.h"

#include "ledger/postgres_database.h"
#include "ledger/rows.h"
#include "ledger/sqlite_database.h"

namespace nvburn::ledger {

namespace {

// A location's text decides the engine by these prefixes alone. The SQLite prefix is cut off
// before the path is used, while a PostgreSQL URI is kept whole, prefix included, as the
// connection target.
constexpr std::string_view kSqlitePrefix = "sqlite:";
constexpr std::string_view kUriPrefixes[] = {"postgresql://", "postgres://"};

// A text shorter than the prefix is simply unequal, because substr clamps its length to what is
// there.
bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// The folder is probed rather than the file, since the file may not exist yet when a ledger is
// being created. A bare name such as "boards.db" has an empty parent path, so "." is probed
// instead. A probe without an answer refuses nothing; only a recognised network file system does.
Result<Done> refuse_network_file(const LedgerLocation& where, const FileSystemProbe& probe) {
  const std::filesystem::path directory = std::filesystem::path(where.target).parent_path();
  const std::optional<FileSystemAnswer> answer = probe(directory.empty() ? "." : directory.string());
  const std::optional<std::string> network = answer ? network_file_system(*answer) : std::nullopt;
  if (!network) return Done{};
  return Error{"ledger " + where.shown + ": the file lies on " + *network +
               ", a network file system, whose locks cannot keep two stations' steps apart; "
               "keep a SQLite ledger on a local disk, and use PostgreSQL for a line of PCs"};
}

// The server's clock, as its offset from `local`'s, taken at the middle of
// the round trip that reads it.
Result<std::chrono::milliseconds> server_offset(Database& db, const Clock& local) {
  // The two local readings must enclose the query closely. With sent at 1000 ms, came at 1040 ms
  // and a server reading of 5020 ms, the middle is 1020 ms and the offset 4000 ms, wrong by at
  // most half the round trip.
  const auto sent = local();
  const Result<Rows> rows = db.query("SELECT CAST(EXTRACT(EPOCH FROM clock_timestamp()) * 1000 AS BIGINT)", {});
  const auto came = local();
  if (!rows) return rows.error();
  const std::optional<std::int64_t> server =
      rows->size() == 1 && rows->front().size() == 1 ? number_column(rows->front().front()) : std::nullopt;
  if (!server) return Error{"ledger " + db.name() + ": the server's clock could not be read"};
  const auto middle =
      std::chrono::duration_cast<std::chrono::milliseconds>((sent + (came - sent) / 2).time_since_epoch());
  // Positive when the server's clock is ahead, so adding it to a local time gives the server's
  // time.
  return std::chrono::milliseconds(*server) - middle;
}

/// The clock of the ledger's rows and this PC's boot on it.
Result<std::pair<Clock, ProcessSpace>> ledger_clock(Database& db, const LedgerLocation& where,
                                                   const OpenOptions& options) {
  // Without engine_clock, and for SQLite in either case, the caller's clock and process space pass
  // through unchanged and no query is sent.
  if (!options.engine_clock || where.engine != Engine::Postgresql) return std::pair(options.clock, options.here);
  const Result<std::chrono::milliseconds> offset = server_offset(db, options.clock);
  if (!offset) return offset.error();
  ProcessSpace here = options.here;
  // The boot time moves by the same offset as the clock; otherwise it would stand on the PC's
  // clock while the rows' times stand on the server's.
  if (here.booted) *here.booted += *offset;
  // The lambda holds its own copies of the clock and the offset, so it outlives `options`. The
  // offset is read once here and stays fixed for as long as the clock is used.
  return std::pair(Clock([local = options.clock, by = *offset] { return local() + by; }), std::move(here));
}

}  // namespace

// A line end in a station's name would forge a row in every listing of the
// ledger, an escape sequence would drive the terminal that shows it.
Result<Done> check_station(std::string_view station) {
  for (char c : station) {
    // The cast keeps bytes from 0x80 up, as in UTF-8 names, from turning negative and counting as
    // control characters.
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7F) continue;
    // The message shows the whole name with every control byte spelled out, so the error cannot
    // itself break a line: a line end appears as \x0A.
    std::string shown;
    for (char d : station) {
      const auto b = static_cast<unsigned char>(d);
      shown += b >= 0x20 && b != 0x7F ? std::string(1, d) : format_text("\\x%02X", b);
    }
    return Error{"the station name '" + shown + "' (NVBURN_STATION, or the host name) holds a control character, "
                 "which would show as a false row in the ledger's listings; name the station with printable "
                 "characters"};
  }
  return Done{};
}

// `target` carries the text needed to connect, password included; messages must use `shown`.
Result<LedgerLocation> parse_ledger_location(std::string_view text) {
  if (starts_with(text, kSqlitePrefix)) {
    const std::string path(text.substr(kSqlitePrefix.size()));
    const std::string shown = without_secrets(text);
    // SQLite gives ":memory:" a meaning of its own, so every path with a leading colon is refused.
    // A file really named that way can still be given as "./:name".
    if (path.empty() || path == ":memory:" || path.front() == ':')
      return Error{"ledger '" + shown + "': sqlite: needs the path of a file"};
    // SQLite reads "file:" names as URIs, whose parameters can turn its
    // locking off or name another file than the one checked here.
    if (path.rfind("file:", 0) == 0)
      return Error{"ledger '" + shown + "': a SQLite URI file name is not taken (its parameters can turn the file's "
                   "locking off, and name a file the network check never sees); name the file by its path"};
    return LedgerLocation{.engine = Engine::Sqlite, .target = path, .shown = shown};
  }
  for (std::string_view prefix : kUriPrefixes)
    if (starts_with(text, prefix))
      return LedgerLocation{.engine = Engine::Postgresql, .target = std::string(text), .shown = without_secrets(text)};
  return Error{"ledger '" + without_secrets(text) +
               "': name a ledger as sqlite:PATH or as a postgresql:// connection URI"};
}

// `create` matters to SQLite alone. The network check comes before open_sqlite, so a refused
// location is never opened or created.
Result<std::unique_ptr<Database>> open_database(const LedgerLocation& where, const OpenOptions& options, bool create) {
  const Waits waits{.bounds = options.waits, .stop = options.stop, .tell = options.tell};
  if (where.engine == Engine::Postgresql) return open_postgres(where.target, where.shown, waits);
  if (Result<Done> local = refuse_network_file(where, options.probe); !local) return local.error();
  return open_sqlite(where.target, where.shown, create, waits);
}

// Passes `create` as false, so a mistyped path is not turned into a new ledger. When the version
// check fails, the connection is closed as `db` goes out of scope.
Result<std::unique_ptr<Database>> open_current_database(std::string_view text, const OpenOptions& options) {
  const Result<LedgerLocation> where = parse_ledger_location(text);
  if (!where) return where.error();
  Result<std::unique_ptr<Database>> db = open_database(*where, options, false);
  if (!db) return db.error();
  if (Result<Done> current = check_version(**db); !current) return current.error();
  return db;
}

Result<std::unique_ptr<Ledger>> open_ledger(std::string_view text, const OpenOptions& options) {
  const Result<LedgerLocation> where = parse_ledger_location(text);
  if (!where) return where.error();
  // Checked before connecting, so a bad name is reported without waiting on the server.
  if (Result<Done> named = check_station(options.station); !named) return named.error();
  Result<std::unique_ptr<Database>> db = open_current_database(text, options);
  if (!db) return db.error();
  // Must run before `db` is moved into the Ledger below, since it may query the server through it.
  // The Ledger and its RunWatch then share one time base.
  Result<std::pair<Clock, ProcessSpace>> clock = ledger_clock(**db, *where, options);
  if (!clock) return clock.error();
  return std::make_unique<Ledger>(std::move(*db), options.station, std::move(clock->first),
                                  RunWatch(options.station, std::move(clock->second), options.processes));
}

// Goes through open_database rather than open_current_database, whose version check would refuse
// the very ledgers that need creating or migrating.
Result<SchemaChange> init_ledger(std::string_view text, const OpenOptions& options) {
  const Result<LedgerLocation> where = parse_ledger_location(text);
  if (!where) return where.error();
  Result<std::unique_ptr<Database>> db = open_database(*where, options, true);
  if (!db) return db.error();
  return migrate(**db);
}

}  // namespace nvburn::ledger
