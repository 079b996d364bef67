#pragma once
// Calibration parameters and the groups that own them.
//
// A parameter's current value is always read through its value pointer. The
// pointer normally points at the parameter's own storage; a fit points the
// selected parameters of its models at the elements of its trial vector
// (setSelectedPtrs), so that evaluating the model reads the trial values
// without copying, and unlinks them when it is done (unlinkValues copies the
// last value into the own storage).
//
// A group owns a fixed number of parameters in a fixed order. Every joint
// and frame model is a group; the robot model is a list of them.

#include <cassert>
#include <iosfwd>
#include <string>

#include "calibserver/dual_robot_sequence/CalibVector.h"

namespace calibGeneral {

class parameter {
 public:
  parameter(const std::string& name, const std::string& unit, double value, double tolerance, bool selected);
  // The copy holds the source's current value (read through the source's
  // value pointer) in its own storage and is unlinked.
  parameter(const parameter& other);
  parameter& operator=(const parameter&) = delete;
  virtual ~parameter() = default;

  // The current value.
  double get() const { return *valuePointer; }

  std::string name;  // "theta", "a", "d", "alpha", ...
  std::string unit;  // "rad" or "m"
  double value;      // own storage
  double* valuePointer;
  // Expected deviation from the nominal value: the fit's prior term divides
  // the squared deviation by it (0: no prior).
  double tolerance;
  bool selected;
  double uncertainty;  // stored by a fit for selected parameters
};

class parametergroup {
 public:
  // count empty slots, which the derived constructor fills.
  parametergroup(const std::string& name, unsigned count, int kind);
  // Deep copy: every parameter copied with the parameter copy constructor.
  parametergroup(const parametergroup& other);
  parametergroup& operator=(const parametergroup&) = delete;
  virtual ~parametergroup();

  unsigned getParameterSize() const { return parameters.size; }
  unsigned getSelectedSize() const;
  void selectAll(bool flag);
  // False and no change for an index at or beyond the count.
  bool setSelected(unsigned index, bool flag);
  calibUtil::vector<bool> getSelections() const;
  // False, no change and a log entry when the size differs from the count.
  bool setSelections(const calibUtil::vector<bool>& flags);
  // The selected parameters in group order; not owned by the result.
  calibUtil::vector<parameter*> getSelected() const;
  // name + " - " + parameter name, per selected parameter.
  calibUtil::vector<std::string> getSelectedNames() const;

  // Cursor walks over one flat vector shared by several groups: each
  // selected parameter stores its current value at the cursor (or is linked
  // to the element at the cursor) and the cursor advances by one.
  void getSelectedValueList(double*& cursor) const;
  void setSelectedPtrs(double*& cursor);
  // Every parameter takes its current value into its own storage and reads
  // it from there again.
  void unlinkValues();

  // The group in the calibration log: only the time prefixes are echoed on
  // standard output, the rest goes to the file.
  void printToLog() const;
  // Name, "\n", then per parameter " * " (selected) or three blanks, name,
  // " = ", current value, " ", unit, "\n".
  std::ostream& print(std::ostream& os) const;

  parameter* getParameter(unsigned index) const {
    assert(index < parameters.size);
    return parameters.data[index];
  }
  const std::string& getName() const { return name; }
  int getKind() const { return kind; }

  calibUtil::vector<parameter*> parameters;
  std::string name;
  int kind;
};

inline std::ostream& operator<<(std::ostream& os, const parametergroup& group) { return group.print(os); }

}  // namespace calibGeneral
