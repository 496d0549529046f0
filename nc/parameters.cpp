/*
 * Numbered parameters live in a flat vector indexed by their number, named globals (names starting
 * with '_') in one map, and named locals in a map on each call level. An installed oracle is asked
 * first for numbered reads and for underscore names. enterCall saves #1 .. #30 into a new level
 * and loads the arguments; leaveCall restores them and drops that level's locals, so the two must
 * be paired. read and write check the range and the read-only set; stored and store skip both
 * checks and the oracle.
 */
#include "nc/parameters.h"

#include <cstdio>

namespace kerfo {

// levels_(1) creates the main program's level, so levels_.back() is always valid and callLevel()
// starts at 0.
Parameters::Parameters() : values_(kCount, 0.0), levels_(1) {}

// These are the tool and position ranges the oracle answers: write refuses them, but store still
// sets them.
bool Parameters::readOnly(int index) {
  return (index >= 5400 && index <= 5413) || (index >= 5420 && index <= 5428);
}

bool Parameters::read(int index, double *value, std::string *error) const {
  if (index < 1 || index >= kCount) {
    if (error) *error = "Parameter number out of range (#" + std::to_string(index) + ")";
    return false;
  }
  // An oracle answer takes precedence; when it returns false the stored value is used. #0 is
  // stored but refused above.
  if (oracle_ && oracle_->numbered(index, value)) return true;
  *value = values_[static_cast<size_t>(index)];
  return true;
}

bool Parameters::write(int index, double value, std::string *error) {
  if (index < 1 || index >= kCount) {
    if (error) *error = "Parameter number out of range (#" + std::to_string(index) + ")";
    return false;
  }
  if (readOnly(index)) {
    if (error) *error = "Parameter #" + std::to_string(index) + " is read only";
    return false;
  }
  values_[static_cast<size_t>(index)] = value;
  return true;
}

double Parameters::stored(int index) const {
  return index >= 0 && index < kCount ? values_[static_cast<size_t>(index)] : 0.0;
}

void Parameters::store(int index, double value) {
  if (index >= 0 && index < kCount) values_[static_cast<size_t>(index)] = value;
}

bool Parameters::readNamed(std::string_view name, double *value, std::string *error) const {
  // Predefined names shadow globals of the same name. Locals are looked up only in the innermost
  // level, so a subroutine never sees its caller's locals.
  if (!name.empty() && name[0] == '_') {
    if (oracle_ && oracle_->predefined(name, value)) return true;
    auto it = globals_.find(name);
    if (it != globals_.end()) {
      *value = it->second;
      return true;
    }
  } else {
    const auto &locals = levels_.back().locals;
    auto it = locals.find(name);
    if (it != locals.end()) {
      *value = it->second;
      return true;
    }
  }
  if (error) *error = "Named parameter #<" + std::string(name) + "> not defined";
  return false;
}

bool Parameters::existsNamed(std::string_view name) const {
  double v;
  return readNamed(name, &v, nullptr);
}

void Parameters::writeNamed(std::string_view name, double value) {
  // The oracle is not consulted here, so writing a predefined name stores a global that readNamed
  // does not return while the oracle answers that name.
  auto &map = !name.empty() && name[0] == '_' ? globals_ : levels_.back().locals;
  auto it = map.find(name);
  if (it != map.end())
    it->second = value;
  else
    map.emplace(std::string(name), value);
}

void Parameters::enterCall(const double *args, int argCount) {
  Level level;
  // Example: argCount 3 with args {1, 2, 3} sets #1 .. #3 to 1, 2, 3 and #4 .. #30 to 0; arguments
  // beyond the 30th are ignored.
  for (int k = 0; k < kSubArgs; ++k) {
    level.savedArgs[k] = values_[static_cast<size_t>(k + 1)];
    values_[static_cast<size_t>(k + 1)] = k < argCount ? args[k] : 0.0;
  }
  levels_.push_back(std::move(level));
}

void Parameters::leaveCall() {
  // At the main level this does nothing, so an unmatched leave cannot pop the base level.
  if (levels_.size() <= 1) return;
  const Level &level = levels_.back();
  for (int k = 0; k < kSubArgs; ++k) values_[static_cast<size_t>(k + 1)] = level.savedArgs[k];
  levels_.pop_back();
}

} // namespace kerfo
