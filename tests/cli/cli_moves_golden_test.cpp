// Kerfo's interpreter against LinuxCNC's: `kerfo-cli moves` on every program that has an
// rs274 fixture (tests/data/rs274/README.md says how they are made and read), compared as
// tests/data/rs274/compare_moves.py compares them:
//   - kind, plane and turns equal, and the line;
//   - x y z cx cy cz within the fixture row's tol, feed within tol + 1e-6 x |feed|;
//   - when rs274 stopped at an error ("# end: error ..."), Kerfo's rows begin with all of
//     the fixture's rows; otherwise both have the same number of rows.
// One test per fixture, named after it; a failure shows the first row that differs.
#include "cli_run.h"
#include "test_util.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using kerfo_test::CliResult;
using kerfo_test::DataPath;
using kerfo_test::RunCli;

namespace {

struct Fixture {
  std::string name;    // the test's name
  std::string table;   // the fixture file (.tsv or .tsv.gz)
  std::string program; // the program it was made from
};

// The fixture's name alone when a test lists its parameter.
void PrintTo(const Fixture &f, std::ostream *out) { *out << f.table; }

std::vector<Fixture> Fixtures() {
  namespace fs = std::filesystem;
  std::vector<Fixture> out;
  auto testName = [](const std::string &prefix, std::string file) {
    std::string name = prefix;
    for (char c : file) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
  };
  const fs::path rs274 = DataPath("rs274");
  std::error_code ec;
  for (const auto &e : fs::directory_iterator(rs274 / "corpus", ec)) {
    const std::string file = e.path().filename().string();
    if (!file.ends_with(".tsv.gz")) continue;
    const std::string program = file.substr(0, file.size() - 7);
    out.push_back({testName("corpus_", program), e.path().string(), DataPath("gcode/" + program)});
  }
  for (const auto &e : fs::directory_iterator(rs274 / "cases", ec)) {
    if (e.path().extension() != ".tsv") continue;
    const std::string stem = e.path().stem().string();
    out.push_back(
        {testName("cases_", stem), e.path().string(), (rs274 / "cases" / (stem + ".ngc")).string()});
  }
  std::sort(out.begin(), out.end(), [](const Fixture &a, const Fixture &b) { return a.name < b.name; });
  return out;
}

// The whole file, through zlib when it is compressed (gzread reads plain files as they are).
bool ReadText(const std::string &path, std::string *text, std::string *error) {
  gzFile in = gzopen(path.c_str(), "rb");
  if (!in) {
    *error = "cannot open " + path;
    return false;
  }
  text->clear();
  char buffer[1 << 16];
  int n = 0;
  while ((n = gzread(in, buffer, sizeof buffer)) > 0) text->append(buffer, static_cast<size_t>(n));
  int code = Z_OK;
  const char *message = n < 0 ? gzerror(in, &code) : nullptr;
  gzclose(in);
  if (message) *error = path + ": " + message;
  return !message;
}

// A table of `kerfo-cli moves`' columns (a fixture has a tol column too), with its
// comment lines' "# args:" and "# end:".
struct Table {
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows;
  std::vector<int> at; // the file line of each row (1-based)
  std::string args, end;
  bool hasArgs = false;

  int column(const std::string &name) const {
    auto it = std::find(header.begin(), header.end(), name);
    return it == header.end() ? -1 : static_cast<int>(it - header.begin());
  }
};

std::vector<std::string> SplitTabs(const std::string &line) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) return fields;
    start = tab + 1;
  }
}

bool ParseTable(const std::string &text, const std::string &what, Table *t, std::string *error) {
  std::istringstream in(text);
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    if (line[0] == '#') {
      std::string body = line.substr(1);
      body.erase(0, body.find_first_not_of(' '));
      if (body.rfind("args:", 0) == 0 && !t->hasArgs) {
        t->args = body.substr(5);
        t->hasArgs = true;
      } else if (body.rfind("end:", 0) == 0) {
        t->end = body.substr(4);
        t->end.erase(0, t->end.find_first_not_of(' '));
      }
      continue;
    }
    std::vector<std::string> fields = SplitTabs(line);
    if (t->header.empty()) {
      if (fields[0] != "line")
        return *error = what + ":" + std::to_string(number) + ": no header line", false;
      t->header = fields;
      for (const char *c : {"line", "kind", "x", "y", "z", "cx", "cy", "cz", "plane", "turns", "feed"})
        if (t->column(c) < 0) return *error = what + ": the header lacks " + c, false;
      continue;
    }
    if (fields.size() != t->header.size())
      return *error = what + ":" + std::to_string(number) + ": " + std::to_string(fields.size()) +
                      " fields, the header has " + std::to_string(t->header.size()),
             false;
    t->rows.push_back(std::move(fields));
    t->at.push_back(number);
  }
  if (t->header.empty()) return *error = what + ": no header line", false;
  return true;
}

// The options of "# args:", paths (the values of --tool-table and --params) made
// absolute from the fixture's folder.
std::vector<std::string> Arguments(const std::string &args, const std::filesystem::path &folder) {
  std::vector<std::string> out;
  std::istringstream in(args);
  std::string word;
  bool path = false;
  while (in >> word) {
    if (path) {
      word = (folder / word).lexically_normal().string();
    } else {
      for (const char *option : {"--tool-table=", "--params="}) {
        const std::string o = option;
        if (word.rfind(o, 0) == 0) word = o + (folder / word.substr(o.size())).lexically_normal().string();
      }
    }
    path = word == "--tool-table" || word == "--params";
    out.push_back(word);
  }
  return out;
}

bool Number(const std::string &text, double *value) {
  if (text.empty()) return false;
  char *end = nullptr;
  *value = std::strtod(text.c_str(), &end);
  return *end == '\0';
}

// What differs between an expected row and an actual one ("" when they agree).
std::string RowDifferences(const Table &e, const std::vector<std::string> &er, const Table &a,
                           const std::vector<std::string> &ar) {
  auto field = [](const Table &t, const std::vector<std::string> &row, const char *name) {
    return row[static_cast<size_t>(t.column(name))];
  };
  std::string bad;
  auto add = [&](const std::string &what) { bad += (bad.empty() ? "" : "; ") + what; };
  double tol = 1e-4;
  if (e.column("tol") >= 0 && !Number(field(e, er, "tol"), &tol)) tol = 1e-4;
  for (const char *key : {"kind", "plane"})
    if (field(e, er, key) != field(a, ar, key))
      add(std::string(key) + " " + field(a, ar, key) + " != " + field(e, er, key));
  for (const char *key : {"line", "turns"}) {
    double ev = 0, av = 0;
    if (!Number(field(a, ar, key), &av) || av != std::floor(av))
      add(std::string(key) + " '" + field(a, ar, key) + "' is not a whole number");
    else if (!Number(field(e, er, key), &ev) || ev != av)
      add(std::string(key) + " " + field(a, ar, key) + " != " + field(e, er, key));
  }
  for (const char *key : {"x", "y", "z", "cx", "cy", "cz", "feed"}) {
    double ev = 0, av = 0;
    if (!Number(field(a, ar, key), &av) || !Number(field(e, er, key), &ev)) {
      add(std::string(key) + " '" + field(a, ar, key) + "' is not a number");
      continue;
    }
    const double limit =
        tol + (std::string(key) == "feed" ? 1e-6 * std::max(std::fabs(ev), std::fabs(av)) : 0.0);
    if (!(std::fabs(ev - av) <= limit)) {
      std::ostringstream s;
      s << key << " " << field(a, ar, key) << " != " << field(e, er, key) << " (off by " << av - ev
        << ", tol " << limit << ")";
      add(s.str());
    }
  }
  return bad;
}

std::string Joined(const std::vector<std::string> &row) {
  std::string s;
  for (const std::string &f : row) s += (s.empty() ? "" : " ") + f;
  return s;
}

class MovesGolden : public testing::TestWithParam<Fixture> {};

TEST_P(MovesGolden, AgreesWithRs274) {
  const Fixture &f = GetParam();
  std::string text, error;
  ASSERT_TRUE(ReadText(f.table, &text, &error)) << error;
  Table expected;
  ASSERT_TRUE(ParseTable(text, f.table, &expected, &error)) << error;
  ASSERT_TRUE(expected.hasArgs) << f.table << " has no \"# args:\" line";
  ASSERT_TRUE(std::filesystem::is_regular_file(f.program)) << f.program << " is missing";

  std::vector<std::string> args = {"moves", f.program};
  const std::vector<std::string> options =
      Arguments(expected.args, std::filesystem::path(f.table).parent_path());
  args.insert(args.end(), options.begin(), options.end());
  CliResult r = RunCli(args, 120);
  ASSERT_FALSE(r.timedOut) << "kerfo-cli " << Joined(args);
  ASSERT_EQ(r.signal, 0) << r.err.substr(0, 2000);
  // Status 1 is a run that stopped at an error: its moves still count.
  ASSERT_TRUE(r.status == 0 || r.status == 1) << r.status << "\n" << r.err.substr(0, 2000);
  Table actual;
  ASSERT_TRUE(ParseTable(r.out, "kerfo-cli moves", &actual, &error)) << error;

  const size_t n = std::min(expected.rows.size(), actual.rows.size());
  for (size_t k = 0; k < n; ++k) {
    const std::string bad = RowDifferences(expected, expected.rows[k], actual, actual.rows[k]);
    ASSERT_TRUE(bad.empty()) << "row " << k + 1 << " (line " << expected.at[k] << " of the fixture): " << bad
                             << "\n  rs274: " << Joined(expected.rows[k])
                             << "\n  kerfo: " << Joined(actual.rows[k]) << "\n"
                             << r.err.substr(0, 1000);
  }
  if (expected.end.rfind("error", 0) == 0)
    EXPECT_GE(actual.rows.size(), expected.rows.size())
        << "rs274 stopped with " << expected.end << " after " << expected.rows.size() << " rows; kerfo made "
        << actual.rows.size() << "\n"
        << r.err.substr(0, 1000);
  else
    EXPECT_EQ(actual.rows.size(), expected.rows.size()) << "rs274 ended with '" << expected.end << "'\n"
                                                        << r.err.substr(0, 1000);
}

INSTANTIATE_TEST_SUITE_P(Rs274, MovesGolden, testing::ValuesIn(Fixtures()),
                         [](const testing::TestParamInfo<Fixture> &info) { return info.param.name; });

// The fixtures are all there: a folder that went missing would leave nothing to compare.
TEST(MovesGoldenFixtures, CorpusAndCasesAreFound) {
  size_t corpus = 0, cases = 0;
  for (const Fixture &f : Fixtures()) (f.name.rfind("corpus_", 0) == 0 ? corpus : cases) += 1;
  EXPECT_GE(corpus, 30u);
  EXPECT_GE(cases, 40u);
}

} // namespace
