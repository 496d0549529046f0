// The parameters an NC program reads and writes: numbered (#1 .. #5601), named local
// (#<name>, one set per subroutine call level) and named global (#<_name>).
//
// Names are kept as the reader gives them: lower case, without blanks. A few
// parameters are not stored but answered by the interpreter (the current position
// #5420..#5428, the tool #5400..#5413 and the predefined globals such as #<_x>,
// #<_metric>): it installs a ParameterOracle for them.
#pragma once

#include "nc/parameter_file.h"

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace kerfo {

// What the interpreter answers itself.
class ParameterOracle {
public:
  virtual ~ParameterOracle() = default;
  // A numbered parameter the interpreter computes (true), or false to read the store.
  virtual bool numbered(int index, double *value) const = 0;
  // A predefined named global (#<_x>, ...): true with its value, false when `name` is
  // not one of them.
  virtual bool predefined(std::string_view name, double *value) const = 0;
};

class Parameters {
public:
  static constexpr int kCount = kParameterCount; // #0 .. #5601
  static constexpr int kSubArgs = 30;            // #1 .. #30 are a call's arguments

  Parameters();

  void setOracle(const ParameterOracle *oracle) { oracle_ = oracle; }

  // Numbered: false (with `error`) for an index outside 1 .. 5601.
  bool read(int index, double *value, std::string *error) const;
  bool write(int index, double value, std::string *error);
  // The stored value without the oracle (0 outside the range).
  double stored(int index) const;
  void store(int index, double value);
  static bool readOnly(int index);

  // Named (without '#', '<' and '>'): false (with `error`) when it was never set.
  bool readNamed(std::string_view name, double *value, std::string *error) const;
  bool existsNamed(std::string_view name) const;
  void writeNamed(std::string_view name, double value);

  // Subroutine calls: a new level with the arguments in #1 .. #30 (the rest 0) and no
  // locals; leaving it restores the caller's #1 .. #30 and locals.
  void enterCall(const double *args, int argCount);
  void leaveCall();
  int callLevel() const { return static_cast<int>(levels_.size()) - 1; }

private:
  struct Level {
    double savedArgs[kSubArgs] = {};
    std::map<std::string, double, std::less<>> locals;
  };
  std::vector<double> values_;
  std::map<std::string, double, std::less<>> globals_;
  std::vector<Level> levels_;
  const ParameterOracle *oracle_ = nullptr;
};

} // namespace kerfo
