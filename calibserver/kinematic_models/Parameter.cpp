/*
 * Keeps calibration parameters in groups and lets a fit evaluate them in place. Values are read
 * through each parameter's value pointer, so the same reading code serves own storage and an
 * external vector. For a round trip, getSelectedValueList copies the selected values out,
 * setSelectedPtrs links the parameters to the vector, and unlinkValues must run while that vector
 * still exists. Both cursor walks go in group order and skip unselected parameters, so the
 * selection must not change between them.
 */
#include "calibserver/kinematic_models/Parameter.h"

#include <ostream>

#include "calibserver/comm/CalibrationFileHandler.h"

namespace calibGeneral {

parameter::parameter(const std::string& name_, const std::string& unit_, double value_, double tolerance_,
                     bool selected_)
    : name(name_),
      unit(unit_),
      value(value_),
      valuePointer(&value),
      tolerance(tolerance_),
      selected(selected_),
      uncertainty(1.0) {}

// Reading through the source's pointer picks up a linked value, for example 0.31 in a trial vector
// while the source's own storage still holds 0.30. The new pointer aims at the copy's own storage,
// so the copy stays valid after the source or that vector is gone.
parameter::parameter(const parameter& other)
    : name(other.name),
      unit(other.unit),
      value(*other.valuePointer),
      valuePointer(&value),
      tolerance(other.tolerance),
      selected(other.selected),
      uncertainty(other.uncertainty) {}

parametergroup::parametergroup(const std::string& name_, unsigned count, int kind_)
    : parameters(count), name(name_), kind(kind_) {}

parametergroup::parametergroup(const parametergroup& other)
    : parameters(other.parameters.size), name(other.name), kind(other.kind) {
  try {
    for (uint32_t i = 0; i < parameters.size; ++i) {
      const parameter* p = other.parameters.data[i];
      parameters.data[i] = p != nullptr ? new parameter(*p) : nullptr;
    }
  } catch (...) {
    // When a constructor throws, its destructor does not run, so the copies made so far must be
    // deleted here. Slots not reached yet have to be null for this loop to pass over them.
    for (uint32_t i = 0; i < parameters.size; ++i) delete parameters.data[i];
    throw;
  }
}

parametergroup::~parametergroup() {
  for (uint32_t i = 0; i < parameters.size; ++i) {
    delete parameters.data[i];
    parameters.data[i] = nullptr;
  }
}

unsigned parametergroup::getSelectedSize() const {
  unsigned n = 0;
  for (uint32_t i = 0; i < parameters.size; ++i)
    if (parameters.data[i]->selected) ++n;
  return n;
}

void parametergroup::selectAll(bool flag) {
  for (uint32_t i = 0; i < parameters.size; ++i) parameters.data[i]->selected = flag;
}

bool parametergroup::setSelected(unsigned index, bool flag) {
  if (index >= parameters.size) return false;
  parameters.data[index]->selected = flag;
  return true;
}

calibUtil::vector<bool> parametergroup::getSelections() const {
  calibUtil::vector<bool> flags(parameters.size);
  for (uint32_t i = 0; i < parameters.size; ++i) flags.data[i] = parameters.data[i]->selected;
  return flags;
}

bool parametergroup::setSelections(const calibUtil::vector<bool>& flags) {
  if (flags.size != parameters.size) {
    comm::calibLog() << comm::timeOfDay() << " " << "Error - parametergroup::setSelections, wrong size\n";
    return false;
  }
  for (uint32_t i = 0; i < parameters.size; ++i) parameters.data[i]->selected = flags.data[i];
  return true;
}

calibUtil::vector<parameter*> parametergroup::getSelected() const {
  calibUtil::vector<parameter*> selected(getSelectedSize());
  uint32_t k = 0;
  for (uint32_t i = 0; i < parameters.size; ++i)
    if (parameters.data[i]->selected) selected.data[k++] = parameters.data[i];
  return selected;
}

calibUtil::vector<std::string> parametergroup::getSelectedNames() const {
  calibUtil::vector<std::string> names(getSelectedSize());
  uint32_t k = 0;
  for (uint32_t i = 0; i < parameters.size; ++i)
    if (parameters.data[i]->selected) names.data[k++] = name + " - " + parameters.data[i]->name;
  return names;
}

// The cursor is a reference so that the next group continues where this one stopped: groups with 2
// and 3 selected parameters move it from element 0 to 2 and then to 5. The caller must provide the
// room, as no bound is checked here.
void parametergroup::getSelectedValueList(double*& cursor) const {
  for (uint32_t i = 0; i < parameters.size; ++i) {
    if (!parameters.data[i]->selected) continue;
    *cursor = *parameters.data[i]->valuePointer;
    ++cursor;
  }
}

void parametergroup::setSelectedPtrs(double*& cursor) {
  for (uint32_t i = 0; i < parameters.size; ++i) {
    if (!parameters.data[i]->selected) continue;
    // Only the pointer changes; the own storage keeps its old value until unlinkValues.
    parameters.data[i]->valuePointer = cursor;
    ++cursor;
  }
}

void parametergroup::unlinkValues() {
  for (uint32_t i = 0; i < parameters.size; ++i) {
    parameter* p = parameters.data[i];
    // The copy must come before the pointer is reset, otherwise the linked value would be lost.
    // For an unlinked parameter this assigns the value to itself.
    p->value = *p->valuePointer;
    p->valuePointer = &p->value;
  }
}

void parametergroup::printToLog() const {
  comm::calibrationFileHandler& log = comm::calibLog();
  log << comm::timeOfDay() << " ";
  log.logToFile(name);
  log.logToFile("\n");
  for (uint32_t i = 0; i < parameters.size; ++i) {
    const parameter* p = parameters.data[i];
    log << comm::timeOfDay() << " ";
    log.logToFile(p->selected ? " * " : "   ");
    log << comm::timeOfDay() << " ";
    log.logToFile(p->name);
    log.logToFile(" = ");
    log.logToFile(*p->valuePointer);
    log.logToFile(" ");
    log.logToFile(p->unit);
    log.logToFile("\n");
  }
}

std::ostream& parametergroup::print(std::ostream& os) const {
  os << name << "\n";
  for (uint32_t i = 0; i < parameters.size; ++i) {
    const parameter* p = parameters.data[i];
    os << (p->selected ? " * " : "   ") << p->name << " = " << *p->valuePointer << " " << p->unit << "\n";
  }
  return os;
}

}  // namespace calibGeneral
