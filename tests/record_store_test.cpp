// The station's record store on real databases: SQLite files in a test
// folder, and a PostgreSQL server of the test's own. Records must come back
// as they went in, and no serial number may ever reach two boards: not from
// two processes drawing at once, not after one is killed mid-run.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>

#include "runs/board_run.h"
#include "records/record_database.h"
#include "records/record_store.h"
#include "records/serial_format.h"
#include "support/test_databases.h"
#include "support/test_files.h"

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace {

store_handle open_store(const std::string& target, store_access access = store_access::create) {
  store_handle store;
  std::string why;
  EXPECT_TRUE(store_open(target, {.access = access}, store, why)) << why;
  return store;
}

const auto day_start = std::chrono::sys_days{std::chrono::year{2026} / 12 / 7};

// A board's run as the station ends it.
board_run sample_board_run(const std::string& port, run_outcome outcome, int minute,
                           const std::string& sha256) {
  board_run run;
  run.port = {.name = port, .path = "/dev/serial/by-id/" + port, .device = "/dev/ttyUSB0"};
  if (port == "usb-A") {
    run.port.identity = usb_identity{.vendor_id = "0403",
                                     .product_id = "6001",
                                     .serial = "A10K2Q",
                                     .manufacturer = "FTDI",
                                     .usb_path = "1-1.1:1.0"};
  }
  run.end = end_line{.image = "firmware.bin",
                     .size = 65536,
                     .sha256 = sha256,
                     .address = 536870912,
                     .baud = 115200,
                     .version = "1.0.0"};
  if (port == "usb-A")
    run.warnings = {"the image is b.bin, not a.bin: the last such word names it"};
  run.start = day_start + std::chrono::minutes(minute);
  run.end_time = run.start + std::chrono::milliseconds(375);
  run.seconds = 0.375;
  run.exit_status = outcome == run_outcome::failed ? 1 : 0;
  run.verdict.outcome = outcome;
  if (outcome_is_success(outcome)) run.boot_line = "app v2.3.1 build 884";
  if (outcome == run_outcome::failed) {
    run.verdict.phase = "erase";
    run.verdict.reason = "the target refused the erase command of sector 0 (answered 0x1f)";
  }
  return run;
}

// The run as the station records it, with the board's id.
run_record sample_run(const std::string& port, run_outcome outcome, int minute,
                      const std::string& sha256 = "3f0c",
                      const std::optional<std::string>& board_id = std::nullopt) {
  run_record record = record_of_run(sample_board_run(port, outcome, minute, sha256), "line3-pc");
  record.board_id = board_id;
  return record;
}

void add_run(record_store& store, run_record record) {
  std::string why;
  EXPECT_TRUE(store_add_run(store, record, why)) << why;
}

std::vector<json> history(record_store& store, const history_filter& filter) {
  std::vector<json> lines;
  std::string why;
  EXPECT_TRUE(store_history(
      store, filter,
      [&](const run_record& run) { lines.push_back(json::parse(history_line(run))); }, why))
      << why;
  return lines;
}

// Where a number's station runs, as a test has it: every holder still
// running here, or gone.
holder_lookup holders_are(holder_place place) {
  return [place](const std::string&, int64_t) { return place; };
}

// Takes a number for the run `run_id` on `port`, the pool started at
// `first` where it is not there.
uint64_t take(record_store& store, const std::string& pool, uint64_t first,
              const std::optional<std::string>& board_id = std::nullopt, bool* kept = nullptr,
              const std::string& run_id = "run", const std::string& port = "usb-A") {
  serial_taken taken;
  std::string why;
  EXPECT_TRUE(serial_pool_ready(store, pool, first, why)) << why;
  EXPECT_TRUE(serial_take(store, pool, board_id, {run_id, "line3-pc", "line3-pc", 1, port},
                          holders_are(holder_place::running_here), taken, why))
      << why;
  if (kept) *kept = taken.kept;
  return taken.number;
}

// Another process on the same database: takes `count` numbers of `pool`,
// each written to `out` as a line as soon as it is taken; each then spent in
// a run's record, or, with `hang`, never settled (the process waits to be
// killed).
pid_t draw_in_child(const std::string& target, const std::string& pool, int count, bool hang,
                    int out) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  store_handle store;
  std::string why;
  if (!store_open(target, {}, store, why) || !serial_pool_ready(*store, pool, 1, why)) {
    std::fprintf(stderr, "%s\n", why.c_str());
    _exit(2);
  }
  for (int i = 0; i < count; ++i) {
    serial_taken taken;
    const std::string run_id = "child-" + std::to_string(getpid()) + "-" + std::to_string(i);
    if (!serial_take(*store, pool, std::nullopt, {run_id, "child", "here", getpid(), "usb-A"},
                     holders_are(holder_place::running_here), taken, why)) {
      _exit(3);
    }
    const std::string line = std::to_string(taken.number) + "\n";
    if (write(out, line.data(), line.size()) != static_cast<ssize_t>(line.size())) _exit(4);
    if (hang) pause();
    run_record record = sample_run("usb-A", run_outcome::ok, i);
    record.run_id = run_id;
    record.serial = serial_use{pool, taken.number, serial_settlement::spent};
    if (!store_add_run(*store, record, why)) _exit(5);
  }
  _exit(0);
}

// The numbers a child wrote, one a line, until it closed its end.
std::vector<uint64_t> numbers_from(FILE* in) {
  std::vector<uint64_t> numbers;
  unsigned long long number = 0;
  while (std::fscanf(in, "%llu", &number) == 1) numbers.push_back(number);
  return numbers;
}

int exit_status_of(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Each case runs on an SQLite file and on a PostgreSQL database, each fresh.
class RecordStore : public ::testing::Test {
 protected:
  static inline test_postgres postgres;
  static void SetUpTestSuite() { test_postgres_start(postgres); }
  static void TearDownTestSuite() { test_postgres_stop(postgres); }

  std::string dir = make_test_dir();
  void TearDown() override { fs::remove_all(dir); }

  std::vector<test_database> databases() { return test_databases(postgres, dir); }
};

}  // namespace

TEST_F(RecordStore, RunsComeBackAsHistory) {
  for (const test_database& db : databases()) {
    SCOPED_TRACE(db.name);
    store_handle store = open_store(db.target);
    ASSERT_TRUE(store);
    const uint64_t number = take(*store, "line3", 1000);
    run_record first = sample_run("usb-A", run_outcome::ok, 0, "3f0c", "0a1b2c");
    first.run_id = "run";
    first.serial = serial_use{"line3", number, serial_settlement::spent};
    add_run(*store, first);
    add_run(*store, sample_run("usb-B", run_outcome::failed, 60));
    add_run(*store, sample_run("usb-A", run_outcome::unchanged, 90, "3f0c", "0a1b2d"));

    // The first run as --history gives it: the report's line, then the
    // board's id and number.
    const std::vector<json> all = history(*store, {});
    ASSERT_EQ(all.size(), 3u);
    json line = all[0];
    EXPECT_EQ(line["board_id"], "0a1b2c");
    EXPECT_EQ(line["serial_number"], 1000);
    EXPECT_EQ(line["serial_pool"], "line3");
    EXPECT_EQ(line["serial_state"], "spent");
    for (const char* key : {"board_id", "serial_number", "serial_pool", "serial_state", "run_id",
                            "station_image", "station_sha256"}) {
      line.erase(key);
    }
    const std::string report =
        report_line(sample_board_run("usb-A", run_outcome::ok, 0, "3f0c"), "line3-pc");
    EXPECT_EQ(line.dump(), json::parse(report).dump());
    EXPECT_EQ(all[0]["boot_line"], "app v2.3.1 build 884");
    EXPECT_EQ(all[1]["boot_line"], nullptr);
    EXPECT_EQ(all[1]["identity"], nullptr);
    EXPECT_EQ(all[1]["reason"], "the target refused the erase command of sector 0 (answered 0x1f)");

    struct filter_case {
      const char* what;
      history_filter filter;
      std::vector<std::string> starts;  // of the runs it gives, in order
    };
    const std::string at0 = "2026-12-07T00:00:00.000Z", at60 = "2026-12-07T01:00:00.000Z",
                      at90 = "2026-12-07T01:30:00.000Z";
    const filter_case cases[] = {
        {"every run, oldest first", {}, {at0, at60, at90}},
        {"one board", {.board_id = "0a1b2c"}, {at0}},
        {"one board, typed in capitals", {.board_id = "0A1B2C"}, {at0}},
        {"one serial number", {.serial_number = 1000}, {at0}},
        {"a number beyond any pool", {.serial_number = std::numeric_limits<uint64_t>::max()}, {}},
        {"one port", {.port = "usb-A"}, {at0, at90}},
        {"since a time", {.since = "2026-12-07T00:30"}, {at60, at90}},
        {"since a day", {.since = "2026-12-07"}, {at0, at60, at90}},
        {"every filter at once", {.board_id = "0a1b2d", .port = "usb-A", .since = at60}, {at90}},
        {"until a time", {.until = at60}, {at0}},
        {"one image, by its digest's start", {.image_prefix = "3F0"}, {at0, at60, at90}},
        {"one outcome", {.outcome = "failed"}, {at60}},
        {"one pool", {.pool = "line3"}, {at0}},
        {"one station", {.station = "line3-pc"}, {at0, at60, at90}},
        {"another station", {.station = "line4-pc"}, {}},
        {"filters that exclude each other", {.board_id = "0a1b2c", .port = "usb-B"}, {}},
    };
    for (const filter_case& row : cases) {
      SCOPED_TRACE(row.what);
      std::vector<std::string> starts;
      for (const json& run : history(*store, row.filter)) starts.push_back(run["start"]);
      EXPECT_EQ(starts, row.starts);
    }
  }
}

// A database of version 1 (no warnings column) gets it, and keeps its runs.
TEST_F(RecordStore, SummaryCountsBoardsByTheirLastAndFirstRuns) {
  for (const test_database& db : databases()) {
    SCOPED_TRACE(db.name);
    store_handle store = open_store(db.target);
    ASSERT_TRUE(store);
    const std::string image = std::string(64, 'a'), other = std::string(64, 'b');
    add_run(*store, sample_run("usb-A", run_outcome::ok, 0, image, "b0"));  // before --since
    add_run(*store, sample_run("usb-A", run_outcome::failed, 10, image, "b1"));
    add_run(*store, sample_run("usb-A", run_outcome::ok, 11, image, "b1"));
    add_run(*store, sample_run("usb-B", run_outcome::ok, 12, image, "b2"));
    add_run(*store, sample_run("usb-A", run_outcome::unchanged, 13, image, "b3"));
    add_run(*store, sample_run("usb-B", run_outcome::failed, 14, image, "b4"));
    add_run(*store, sample_run("usb-B", run_outcome::stopped, 15, image, "b4"));
    add_run(*store, sample_run("usb-A", run_outcome::ok, 16, image));  // no id: a board of its own
    run_record newer = sample_run("usb-A", run_outcome::ok, 17, other, "b1");
    newer.boot_line = "app v2.4.0 build 901";
    add_run(*store, newer);
    // Before the window, b2 failed: its first pass, whatever came after.
    add_run(*store, sample_run("usb-B", run_outcome::failed, 1, image, "b2"));
    // Failed before its image was read: its station's image.
    run_record unread = sample_run("usb-B", run_outcome::failed, 18, image, "b5");
    unread.image = unread.sha256 = std::nullopt;
    unread.station_sha256 = image;
    add_run(*store, unread);

    std::vector<image_summary> images;
    std::string why;
    ASSERT_TRUE(store_summary(*store, "2026-12-07T00:05", std::nullopt, images, why)) << why;
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(images[0].sha256, image);
    EXPECT_EQ(images[0].runs, 8);
    EXPECT_EQ(images[0].boards, 6);      // b1 to b5 and the one without an id
    EXPECT_EQ(images[0].ok, 3);          // b1 at last, b2, the one without an id
    EXPECT_EQ(images[0].unchanged, 1);   // b3
    EXPECT_EQ(images[0].failed, 2);      // b4, stopped at last; b5
    EXPECT_EQ(images[0].first_pass, 2);  // b3, the one without an id
    EXPECT_EQ(summary_table(images),
              "  runs  boards      ok  unchanged  failed  first-pass yield  image\n"
              "     8       6       3          1       2         2/6  33.3%  " +
                  image +
                  "\n"
                  "     1       1       1          0       0         1/1 100.0%  " +
                  other + "\n");
    ASSERT_TRUE(store_summary(*store, std::nullopt, std::nullopt, images, why)) << why;
    EXPECT_EQ(images.at(0).boards, 7);
    ASSERT_TRUE(store_summary(*store, std::nullopt, "2026-12-07T00:05", images, why)) << why;
    EXPECT_EQ(images.at(0).runs, 2);
    // Per boot line: the runs that reported none (failed here) first.
    ASSERT_TRUE(
        store_summary(*store, "2026-12-07T00:05", std::nullopt, images, why, summary_by::boot_line))
        << why;
    EXPECT_EQ(
        summary_table(images, summary_by::boot_line),
        "  runs  boards      ok  unchanged  failed  first-pass yield  boot line\n"
        "     4       3       0          0       3         0/3   0.0%  -\n"
        "     4       4       3          1       0         4/4 100.0%  app v2.3.1 build 884\n"
        "     1       1       1          0       0         1/1 100.0%  app v2.4.0 build 901\n");
  }
}

TEST_F(RecordStore, SerialPoolsHandEachNumberToOneBoard) {
  enum class action { take, take_for_board, give_back, spend, record_spent, record_kept, release };
  constexpr holder_place gone = holder_place::gone;
  struct step {
    const char* what;
    action act;
    std::string pool;
    uint64_t number;  // what a take must give; the number the others settle
    std::string board_id;
    std::string run;  // the run that takes (on port "port-RUN") or settles
    bool ok = true;
    std::string says = {};  // a part of why it is refused, or of a record's conflict
    holder_place holders = holder_place::running_here;  // where the runs that hold numbers are
  };
  const step steps[] = {
      {"a new pool starts at its first number", action::take, "line3", 500, "", "a"},
      {"then counts up", action::take, "line3", 501, "", "b"},
      {"another pool counts on its own", action::take, "spare", 7, "", "s"},
      {"a number given back", action::give_back, "line3", 500, "", "a"},
      {"is the next one handed out", action::take, "line3", 500, "", "c"},
      {"a run's record spends its number", action::record_spent, "line3", 501, "b7", "b"},
      {"a board that spent one keeps it", action::take_for_board, "line3", 501, "b7", "d"},
      {"its record says so", action::record_kept, "line3", 501, "b7", "d"},
      {"a board without one gets the next", action::take_for_board, "line3", 502, "b8", "e"},
      {"its id on another port while that run goes on takes nothing", action::take_for_board,
       "line3", 0, "b8", "f", false, "board id b8 is also on port-e (serial 502)"},
      {"a board's own number is held while its run goes on", action::take_for_board, "line3", 501,
       "b7", "g"},
      {"... from another port", action::take_for_board, "line3", 0, "b7", "h", false,
       "board id b7 is also on port-g (serial 501)"},
      {"a board whose run died here gets its number again", action::take_for_board, "line3", 502,
       "b8", "i", true, "", gone},
      {"which its record spends", action::record_spent, "line3", 502, "b8", "i"},
      {"a number spent is not spent again", action::spend, "line3", 502, "", "x", false,
       "was given back while its run went on (now board b8's)"},
      {"a number the database has not seen is spent as its record says", action::record_spent,
       "line3", 999, "b9", "y"},
      {"and the pool goes on past it", action::take, "line3", 1000, "", "z"},
      {"a number held by a run still going here is not given back", action::release, "line3", 500,
       "", "", false, "which still runs on this host"},
      {"one whose station is gone is", action::release, "line3", 500, "", "", true, "", gone},
      {"and goes to the next board", action::take, "line3", 500, "", "j"},
      {"the record of the run it was taken from keeps the conflict", action::record_spent, "line3",
       500, "b5", "c", true, "was given back while its run went on (now taken for port-j"},
  };
  for (const test_database& db : databases()) {
    SCOPED_TRACE(db.name);
    store_handle store = open_store(db.target);
    ASSERT_TRUE(store);
    for (const step& row : steps) {
      SCOPED_TRACE(row.what);
      std::string why, done;
      const std::optional<std::string> board =
          row.board_id.empty() ? std::nullopt : std::optional(row.board_id);
      serial_taken taken;
      run_record record = sample_run("usb-A", run_outcome::ok, 0, "3f0c", board);
      record.run_id = row.run;
      const holder_lookup where = holders_are(row.holders);
      switch (row.act) {
        case action::take:
        case action::take_for_board:
          ASSERT_TRUE(serial_pool_ready(*store, row.pool, row.pool == "spare" ? 7 : 500, why));
          EXPECT_EQ(serial_take(*store, row.pool, board,
                                {row.run, "line3-pc", "line3-pc", 1, "port-" + row.run}, where,
                                taken, why),
                    row.ok);
          if (row.ok) {
            EXPECT_EQ(taken.number, row.number);
          }
          EXPECT_EQ(taken.kept, row.act == action::take_for_board && row.number == 501);
          break;
        case action::give_back:
        case action::spend:
          EXPECT_EQ(serial_settle(*store, row.pool, row.number,
                                  row.act == action::spend ? serial_settlement::spent
                                                           : serial_settlement::returned,
                                  board, row.run, why),
                    row.ok);
          break;
        case action::record_spent:
        case action::record_kept:
          record.serial = serial_use{
              row.pool, row.number,
              row.act == action::record_kept ? serial_settlement::kept : serial_settlement::spent};
          EXPECT_TRUE(store_add_run(*store, record, why)) << why;
          EXPECT_EQ(record.serial->settlement == serial_settlement::conflict, !row.says.empty());
          why = record.reason.value_or("");
          EXPECT_EQ(record.outcome, row.says.empty() ? "ok" : "failed");
          break;
        case action::release:
          EXPECT_EQ(serial_release(*store, row.pool, row.number, where, done, why), row.ok) << why;
          break;
      }
      EXPECT_NE(why.find(row.says), std::string::npos) << why;
      EXPECT_EQ(why.empty(), row.says.empty()) << why;
    }
    std::vector<std::string> states;
    for (const json& run : history(*store, {.board_id = "b7"}))
      states.push_back(run["serial_state"]);
    EXPECT_EQ(states, (std::vector<std::string>{"spent", "kept"}));
  }
}

TEST_F(RecordStore, NoNumberTwiceAcrossProcessesOrAfterAKill) {
  constexpr int per_process = 25;
  for (const test_database& db : databases()) {
    SCOPED_TRACE(db.name);
    // Made first, so that both children find the tables there.
    ASSERT_TRUE(open_store(db.target));

    // Two stations at once on one pool: every number once, none skipped.
    int pipes[2][2];
    pid_t children[2];
    for (int i = 0; i < 2; ++i) {
      ASSERT_EQ(pipe(pipes[i]), 0);
      children[i] = draw_in_child(db.target, "line3", per_process, false, pipes[i][1]);
      close(pipes[i][1]);
    }
    std::vector<uint64_t> all;
    for (int i = 0; i < 2; ++i) {
      FILE* in = fdopen(pipes[i][0], "r");
      const std::vector<uint64_t> numbers = numbers_from(in);
      std::fclose(in);
      EXPECT_EQ(exit_status_of(children[i]), 0);
      EXPECT_EQ(numbers.size(), static_cast<std::size_t>(per_process));
      all.insert(all.end(), numbers.begin(), numbers.end());
    }
    std::sort(all.begin(), all.end());
    std::vector<uint64_t> expected(2 * per_process);
    for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = i + 1;
    EXPECT_EQ(all, expected);

    // A station killed between taking a number and settling it; then the
    // station again: the number it took is never handed out.
    int killed_pipe[2];
    ASSERT_EQ(pipe(killed_pipe), 0);
    const pid_t killed = draw_in_child(db.target, "line3", 1, true, killed_pipe[1]);
    close(killed_pipe[1]);
    FILE* in = fdopen(killed_pipe[0], "r");
    unsigned long long lost = 0;
    const bool got = std::fscanf(in, "%llu", &lost) == 1;
    kill(killed, SIGKILL);
    std::fclose(in);
    EXPECT_EQ(exit_status_of(killed), 128 + SIGKILL);
    ASSERT_TRUE(got);
    EXPECT_EQ(lost, 2u * per_process + 1);
    store_handle again = open_store(db.target);
    ASSERT_TRUE(again);
    for (int i = 0; i < 3; ++i) EXPECT_NE(take(*again, "line3", 1), lost);
    // It stays taken, for a person to look at: the board may hold it.
    std::vector<std::optional<std::string>> states;
    std::string why;
    EXPECT_TRUE(sql_run(
        *again, "SELECT state FROM serial_numbers WHERE pool = 'line3' AND number = $1",
        {static_cast<int64_t>(lost)}, [&](const sql_row& row) { states.push_back(row.at(0)); },
        why))
        << why;
    EXPECT_EQ(states, (std::vector<std::optional<std::string>>{"taken"}));
  }
}

// A database of version 1, as stations before version 2 left it: brought
// to version 2 in place by a station that opens it to write, its numbers
// as they were; refused by one that only reads.
TEST_F(RecordStore, AVersionOneDatabaseIsBroughtUpToDateInPlace) {
  const char* const version_1[] = {
      "CREATE TABLE store_schema (version BIGINT NOT NULL)",
      "INSERT INTO store_schema (version) VALUES (1)",
      "CREATE TABLE runs (id INTEGER PRIMARY KEY, port TEXT NOT NULL, device TEXT, "
      "adapter_vendor_id TEXT, adapter_product_id TEXT, adapter_serial TEXT, "
      "adapter_manufacturer TEXT, adapter_product TEXT, adapter_usb_path TEXT, image TEXT, "
      "sha256 TEXT, size BIGINT, address BIGINT, baud BIGINT, start_time TEXT NOT NULL, "
      "end_time TEXT NOT NULL, seconds DOUBLE PRECISION NOT NULL, exit_status BIGINT, "
      "outcome TEXT NOT NULL, phase TEXT, reason TEXT, log TEXT, station TEXT, tool TEXT, "
      "board_id TEXT, serial_pool TEXT, serial_number BIGINT, serial_state TEXT)",
      "CREATE TABLE serial_pools (name TEXT PRIMARY KEY, next_number BIGINT NOT NULL)",
      "CREATE TABLE serial_numbers (pool TEXT NOT NULL REFERENCES serial_pools (name), "
      "number BIGINT NOT NULL, state TEXT NOT NULL, board_id TEXT, station TEXT, "
      "taken_at TEXT NOT NULL, settled_at TEXT, PRIMARY KEY (pool, number))",
      "INSERT INTO serial_pools VALUES ('line3', 1045)",
      "INSERT INTO serial_numbers VALUES ('line3', 1042, 'spent', 'b1', 'pc', 't', 't'), "
      "('line3', 1043, 'taken', NULL, 'pc', 't', NULL), "
      "('line3', 1044, 'returned', NULL, 'pc', 't', 't')",
      "INSERT INTO runs (port, start_time, end_time, seconds, outcome, board_id, serial_pool, "
      "serial_number, serial_state) VALUES ('usb-A', '2025-01-01', '2025-01-01', 1, 'ok', 'b1', "
      "'line3', 1042, 'spent')",
  };
  for (const test_database& db : databases()) {
    SCOPED_TRACE(db.name);
    {
      // The tables as version 1 made them, on a connection of the store's own.
      record_store raw{.target = db.target};
      std::string why;
      const bool sqlite = db.name == "SQLite";
      raw.sqlite = sqlite ? sqlite_open(db.target, store_access::create, raw.waits, why) : nullptr;
      raw.postgres = sqlite ? nullptr : postgres_open(db.target, raw.waits, why);
      for (const char* step : version_1) {
        const std::string sql = std::regex_replace(
            step, std::regex("INTEGER PRIMARY KEY"),
            sqlite ? "INTEGER PRIMARY KEY" : "BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY");
        ASSERT_TRUE(sql_run(raw, sql, {}, {}, why)) << why;
      }
      sqlite_close(raw.sqlite);
      postgres_close(raw.postgres);
    }
    store_handle store;
    std::string why;
    EXPECT_FALSE(store_open(db.target, {.access = store_access::read}, store, why));
    EXPECT_NE(why.find("holds records of version 1"), std::string::npos) << why;
    store = open_store(db.target, store_access::write);
    ASSERT_TRUE(store);
    const std::vector<json> earlier = history(*store, {.board_id = "b1"});
    ASSERT_EQ(earlier.size(), 1u);
    EXPECT_EQ(earlier[0]["warnings"], json::array()) << "a run of version 1 warned of nothing";
    EXPECT_EQ(earlier[0]["sectors_written"], nullptr) << "nor did it say what it wrote";
    // The pool's first number is the lowest it handed out.
    EXPECT_FALSE(serial_pool_ready(*store, "line3", 1000, why));
    EXPECT_NE(why.find("serial pool line3 starts at 1042 (its next number is 1045)"),
              std::string::npos)
        << why;
    bool kept = false;
    EXPECT_EQ(take(*store, "line3", 1042, "b1", &kept, "r1"), 1042u);
    EXPECT_TRUE(kept);
    EXPECT_EQ(take(*store, "line3", 1042, "b2", nullptr, "r2"), 1044u);
    EXPECT_EQ(take(*store, "line3", 1042, "b3", nullptr, "r3"), 1045u);
    // Left taken by a station of version 1: no run of version 2 holds it.
    std::string done;
    EXPECT_TRUE(
        serial_release(*store, "line3", 1043, holders_are(holder_place::running_here), done, why))
        << why;
    EXPECT_TRUE(open_store(db.target, store_access::read));
  }
}

TEST(RecordStoreOpen, RefusesWhatItCannotKeep) {
  const std::string dir = make_test_dir();
  // A database written by a later station.
  const std::string later = dir + "/later.db";
  const std::string next = std::to_string(store_schema_version + 1);
  {
    store_handle store = open_store(later);
    ASSERT_TRUE(store);
    std::string why;
    ASSERT_TRUE(sql_run(*store, "UPDATE store_schema SET version = 3", {}, {}, why)) << why;
  }
  write_file(dir + "/empty.db", {});
  struct open_case {
    const char* what;
    std::string target;
    store_access access;
    std::string why;  // a part of the reason
  };
  constexpr store_access read = store_access::read, write = store_access::write,
                         create = store_access::create;
  const open_case cases[] = {
      {"a later schema", later, write,
       "holds records of version 3, and this vexlor-flash-all knows version 2"},
      {"a file that is not there, to write in", dir + "/typo.db", write,
       "there is no record database " + dir + "/typo.db: give --db-create"},
      {"... to read", dir + "/typo.db", read, "there is no record database " + dir + "/typo.db"},
      {"a file without the station's tables, to write in", dir + "/empty.db", write,
       "no station records in " + dir + "/empty.db: give --db-create"},
      {"... to read", dir + "/empty.db", read, "no station records in " + dir + "/empty.db"},
      {"a folder that is not there", dir + "/none/records.db", create,
       "unable to open database file"},
      {"a folder", dir, create, "unable to open database file"},
      {"another kind of database", "mysql://host/records", write,
       "not a database this station knows"},
      {"nothing", "", write, "no database named"},
      {"a PostgreSQL server that is not there", "postgresql:///records?host=" + dir, write,
       "cannot open the PostgreSQL database: connection to server on socket"},
      {"a keyword string is PostgreSQL's", "host=" + dir + " dbname=records password=topsecret",
       write, "cannot open the PostgreSQL database: connection to server on socket"},
      {"a URI libpq cannot read, a password in it", "postgresql://line3:topsecret@[::1:54329/line3",
       write, "holds an IPv6 address without its closing ] (it is not shown"},
      {"... a keyword without its value", "host=x password=topsecret dbname", write,
       "holds a word without its = and value"},
      {"... a percent sign", "postgresql://line3:top%zzsecret@host/line3", write,
       "holds a % that begins no escape"},
  };
  for (const open_case& row : cases) {
    SCOPED_TRACE(row.what);
    store_handle store;
    std::string why;
    EXPECT_FALSE(store_open(row.target, {.access = row.access}, store, why));
    EXPECT_NE(why.find(row.why), std::string::npos) << why;
    EXPECT_EQ(why.find('\n'), std::string::npos) << why;
    EXPECT_EQ(why.find("secret"), std::string::npos) << why;
  }
  EXPECT_FALSE(fs::exists(dir + "/typo.db"));
  fs::remove_all(dir);
}

TEST(SerialFormat, NumbersBecomeTheBytesOfTheirFormat) {
  struct format_case {
    std::string format;
    uint64_t number;
    std::string bytes;  // as hex; empty with `why`
    std::string why;    // a part of the reason it is refused
  };
  const format_case cases[] = {
      {"u32le", 0x01020304, "04030201"},
      {"u32be", 0x01020304, "01020304"},
      {"u32le", 0xFFFFFFFF, "ffffffff"},
      {"u32be", 0x100000000, "", "does not fit the 32 bits of u32be"},
      {"u64le", 0x0102030405060708, "0807060504030201"},
      {"u64be", std::numeric_limits<uint64_t>::max(), "ffffffffffffffff"},
      {"dec:6", 42, "303030303432"},
      {"dec:3", 999, "393939"},
      {"dec:1", 0, "30"},
      {"dec:3", 1000, "", "serial number 1000 has more than the 3 digits of dec:3"},
      {"dec:0", 1, "", "dec:W needs W from 1 to 256"},
      {"dec:257", 1, "", "dec:W needs W from 1 to 256"},
      {"dec:", 1, "", "dec:W needs W"},
      {"dec:-3", 1, "", "dec:W needs W"},
      {"dec:3x", 1, "", "dec:W needs W"},
      {"U32LE", 1, "", "one of u32le, u32be, u64le, u64be, dec:W"},
      {"u16le", 1, "", "one of u32le"},
  };
  for (const format_case& row : cases) {
    SCOPED_TRACE(row.format + " " + std::to_string(row.number));
    serial_format format;
    std::vector<uint8_t> bytes;
    std::string why;
    const bool ok = parse_serial_format(row.format, format, why) &&
                    serial_bytes(format, row.number, bytes, why);
    EXPECT_EQ(ok, row.why.empty()) << why;
    std::string hex;
    for (const uint8_t byte : bytes) {
      char text[3];
      std::snprintf(text, sizeof text, "%02x", byte);
      hex += text;
    }
    if (ok) {
      EXPECT_EQ(hex, row.bytes);
    }
    EXPECT_NE(why.find(row.why), std::string::npos) << why;
  }
  serial_format wide;
  std::string why;
  ASSERT_TRUE(parse_serial_format("dec:256", wide, why));
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(serial_bytes(wide, 7, bytes, why));
  EXPECT_EQ(bytes.size(), 256u);
}
