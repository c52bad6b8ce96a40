// open_ledger.cpp: NVBURN_LEDGER's two forms, the network-file-system refusal, and the schema check.
#include "ledger/open_ledger.h"

#include <filesystem>

#include "ledger/postgres_database.h"
#include "ledger/sql_ledger.h"
#include "ledger/sqlite_database.h"

namespace nvburn::ledger {

namespace {

constexpr std::string_view kSqlitePrefix = "sqlite:";
constexpr std::string_view kUriPrefixes[] = {"postgresql://", "postgres://"};
constexpr std::string_view kHidden = "***";

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

/// The URI with the password of its user part and of a password= parameter replaced by ***.
std::string without_password(std::string uri) {
  const std::size_t authority = uri.find("://") + 3;
  const std::size_t end = std::min(uri.find_first_of("/?", authority), uri.size());
  const std::size_t at = uri.rfind('@', end);
  const std::size_t colon = at == std::string::npos || at < authority ? std::string::npos : uri.find(':', authority);
  if (colon != std::string::npos && colon < at) uri.replace(colon + 1, at - colon - 1, kHidden);
  for (std::size_t p = uri.find("password=", authority); p != std::string::npos; p = uri.find("password=", p + 1)) {
    if (uri[p - 1] != '?' && uri[p - 1] != '&') continue;
    const std::size_t value = p + 9;
    uri.replace(value, std::min(uri.find('&', value), uri.size()) - value, kHidden);
  }
  return uri;
}

Result<Done> refuse_network_file(const LedgerLocation& where, const FileSystemProbe& probe) {
  const std::filesystem::path directory = std::filesystem::path(where.target).parent_path();
  const std::optional<FileSystemAnswer> answer = probe(directory.empty() ? "." : directory.string());
  const std::optional<std::string> network = answer ? network_file_system(*answer) : std::nullopt;
  if (!network) return Done{};
  return Error{"ledger " + where.shown + ": the file lies on " + *network +
               ", a network file system, whose locks cannot keep two stations' steps apart; "
               "keep a SQLite ledger on a local disk, and use PostgreSQL for a line of PCs"};
}

}  // namespace

Result<LedgerLocation> parse_ledger_location(std::string_view text) {
  if (starts_with(text, kSqlitePrefix)) {
    const std::string path(text.substr(kSqlitePrefix.size()));
    if (path.empty() || path == ":memory:" || path.front() == ':')
      return Error{"ledger '" + std::string(text) + "': sqlite: needs the path of a file"};
    return LedgerLocation{.engine = Engine::Sqlite, .target = path, .shown = std::string(text)};
  }
  for (std::string_view prefix : kUriPrefixes)
    if (starts_with(text, prefix))
      return LedgerLocation{.engine = Engine::Postgresql, .target = std::string(text),
                        .shown = without_password(std::string(text))};
  return Error{"ledger '" + without_password(std::string(text)) +
               "': name a ledger as sqlite:PATH or as a postgresql:// connection URI"};
}

Result<std::unique_ptr<Database>> open_database(const LedgerLocation& where, const OpenOptions& options, bool create) {
  if (where.engine == Engine::Postgresql) return open_postgres(where.target, where.shown);
  if (Result<Done> local = refuse_network_file(where, options.probe); !local) return local.error();
  return open_sqlite(where.target, where.shown, create);
}

Result<std::unique_ptr<Ledger>> open_ledger(std::string_view text, const OpenOptions& options) {
  const Result<LedgerLocation> where = parse_ledger_location(text);
  if (!where) return where.error();
  Result<std::unique_ptr<Database>> db = open_database(*where, options, false);
  if (!db) return db.error();
  if (Result<Done> current = check_version(**db); !current) return current.error();
  return make_sql_ledger(std::move(*db), options.station, options.clock,
                         RunWatch(options.station, options.here, options.processes));
}

Result<SchemaChange> init_ledger(std::string_view text, const OpenOptions& options) {
  const Result<LedgerLocation> where = parse_ledger_location(text);
  if (!where) return where.error();
  Result<std::unique_ptr<Database>> db = open_database(*where, options, true);
  if (!db) return db.error();
  return migrate(**db);
}

}  // namespace nvburn::ledger
