#pragma once
// The measurement interface through which every fit of the calibration back
// end treats its observations alike. A measurement refers to the kinematic
// models it evaluates (robots, frames) without owning them; all measurements
// of one set share the same model objects, so the parameter operations
// (selection, binding, value lists) are called on the first measurement of a
// set only and act for the whole set, while the error operations run on
// every measurement.
//
// Binding: setSelectedPtrs(x) points the value pointer of every selected
// parameter, in the measurement's fixed parameter order, at the next element
// of x; from then on the models read x directly, so writing an element of x
// changes the next error without another call. unlinkValues() ends the
// binding: every parameter copies its current value into its own storage and
// reads it from there again. A bound x must outlive the binding and must not
// be resized or moved from while bound (a move hands its buffer on). A size
// mismatch binds nothing at all: the result is false and the parameters keep
// the pointers they had.
//
// The class is a template over the fit's parameter vector; the only instance
// is math::VectorNd. Measured data and error vectors are calibUtil vectors.

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "calibserver/dual_robot_sequence/CalibVector.h"
#include "calibserver/kinematic_models/Parameter.h"
#include "math/MatrixMN.h"
#include "math/VectorNd.h"

namespace calibGeneral {

template <class V>
class measurement {
 public:
  // weightCount robust weights of 1.0 (the kinds: dual-robot 6, plate 6,
  // program transformation 7, tool position 0).
  measurement(int tag_, uint32_t weightCount, double sigma_) : weights(ones(weightCount)), tag(tag_), sigma(sigma_) {}
  measurement(const measurement&) = delete;
  measurement& operator=(const measurement&) = delete;
  virtual ~measurement() = default;

  // The number of selected parameters over every model the fit varies.
  virtual unsigned getSelectedSize() const = 0;
  // Their current values in the fixed order (getSelectedSize elements).
  virtual V getSelectedValueList() const = 0;
  // Binds the selected parameters to consecutive elements of x; false (and
  // no change) when x's size differs from getSelectedSize().
  virtual bool setSelectedPtrs(const V& x) = 0;
  virtual void unlinkValues() = 0;
  // The scalar squared error at the stored data and the current values.
  virtual double error2() const = 0;
  // No effect; nothing calls it.
  virtual void emptyHook() {}
  // The error vector for the given data (the kind's data layout); data too
  // short gives the kind's length of NaN.
  virtual calibUtil::vector<double> errorVector(const calibUtil::vector<double>& data) const = 0;
  // The error vector for the stored data.
  virtual calibUtil::vector<double> errorVector() const = 0;
  // Header of the measurement table that writeReport fills.
  virtual std::string getDataHeader() const {
    return "# |   Robot config   |\n"
           "# |j0 j1 j2 j3 j4 j5 |\n";
  }
  // One line for an error vector: "[" elements separated by "," "]".
  virtual std::string errorToString(const calibUtil::vector<double>& e) const {
    std::ostringstream s;
    calibUtil::print(s, e);
    return s.str();
  }
  // The stored measured data, owned by the measurement.
  virtual calibUtil::vector<double>& getQ() = 0;
  // The kind's starting selections and values; a kind may call it from its
  // constructor.
  virtual void setDefaultSelections() {}
  // Diagnostic lines (calibration log or standard output, per kind).
  virtual void printToLog() const = 0;
  // The measurement's row of the measurement table; the streams are the
  // caller's list, created here with new and deleted by clearReports.
  virtual void writeReport(std::vector<std::stringstream*>& streams) {
    firstStream(streams) << "not implemented";
  }
  virtual void clearReports(std::vector<std::stringstream*>& streams) {
    for (std::stringstream* s : streams) delete s;
    streams.clear();
  }
  // Every selection flag of the groups the measurement exposes, fixed order.
  virtual calibUtil::vector<bool> getSelections() const = 0;
  virtual calibUtil::vector<std::string> getSelectedNames() const = 0;
  virtual calibUtil::vector<parameter*> getSelected() const = 0;
  // True only when every group accepted its part.
  virtual bool setSelections(const calibUtil::vector<bool>& flags) = 0;
  // The selection of the first stage of a two-stage fit.
  virtual void setPreFitSelections() = 0;

  calibUtil::vector<double> weights;  // one robust weight per error component
  int tag;                            // the creator's number
  double sigma;                       // standard deviation of one error component
  math::MatrixMN errorMatrix;         // applied to the error before weighting (dual-robot)

 protected:
  static calibUtil::vector<double> ones(uint32_t n) {
    calibUtil::vector<double> v(n);
    for (double* p = v.data; p != v.data + n; ++p) *p = 1.0;
    return v;
  }
  // The first stream of the list, created when the list is empty (or holds
  // no stream in its first place).
  static std::stringstream& firstStream(std::vector<std::stringstream*>& streams) {
    if (streams.empty()) streams.push_back(nullptr);
    if (streams.front() == nullptr) streams.front() = new std::stringstream;
    return *streams.front();
  }
};

}  // namespace calibGeneral
