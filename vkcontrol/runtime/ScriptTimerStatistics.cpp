/*
 * Puts a map from names to ids in front of a table that does the timing. tick and reset register a
 * name they do not know, whereas tock and the three queries go through idOf and throw
 * std::invalid_argument for it, so a name has to be ticked or reset before it is read.
 */
#include "vkcontrol/runtime/ScriptTimerStatistics.h"

#include <stdexcept>

namespace runtime {

ScriptTimerStatistics::ScriptTimerStatistics() = default;

ScriptTimerStatistics::~ScriptTimerStatistics() = default;

bool ScriptTimerStatistics::contains(const std::string& name) const { return ids_.count(name) != 0; }

unsigned ScriptTimerStatistics::idOf(const std::string& name) const {
  auto it = ids_.find(name);
  if (it == ids_.end()) throw std::invalid_argument(name);
  return it->second;
}

// Looks the name up first so that it keeps one id: a second tick of "a" reuses the id stored by
// the first.
unsigned ScriptTimerStatistics::registered(const std::string& name) {
  auto it = ids_.find(name);
  if (it != ids_.end()) return it->second;
  const unsigned id = table_.registerTimer(name);
  ids_.emplace(name, id);
  return id;
}

void ScriptTimerStatistics::tick(const std::string& name) { table_.start(registered(name)); }

double ScriptTimerStatistics::tock(const std::string& name) { return table_.stop(idOf(name)); }

double ScriptTimerStatistics::average(const std::string& name) const { return table_.getMean(idOf(name)); }

double ScriptTimerStatistics::minimum(const std::string& name) const { return table_.getMin(idOf(name)); }

double ScriptTimerStatistics::maximum(const std::string& name) const { return table_.getMax(idOf(name)); }

void ScriptTimerStatistics::reset(const std::string& name) { table_.reset(registered(name)); }

void ScriptTimerStatistics::resetAll() {
  for (const auto& entry : ids_) table_.reset(entry.second);
}

}  // namespace runtime
