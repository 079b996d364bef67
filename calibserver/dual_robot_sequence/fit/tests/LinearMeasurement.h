#pragma once
// A measurement whose error is linear in the parameters of one group:
// e = A p + b over all parameters of the group (selected or not), and
// error2 = sum_r w_r e_r^2 over its weights. The tests of the fit functions
// know its cost, gradient and Jacobian in closed form. A destruction counter
// shows which set deletes it.

#include <string>
#include <vector>

#include "calibserver/kinematic_models/Measurement.h"
#include "calibserver/kinematic_models/ModelParts.h"

namespace fittest {

class linearGroup : public calibGeneral::parametergroup {
 public:
  linearGroup(unsigned n, double tolerance = 0.0) : parametergroup("Lin", n, 0) {
    for (unsigned i = 0; i < n; ++i)
      parameters.data[i] = new calibGeneral::parameter("p" + std::to_string(i), "m", 0.0, tolerance, true);
  }
  void setValues(const std::vector<double>& v) {
    for (unsigned i = 0; i < getParameterSize(); ++i) getParameter(i)->value = v[i];
  }
};

class linearMeasurement : public calibGeneral::measurement<math::VectorNd> {
 public:
  linearMeasurement(linearGroup* g, std::vector<std::vector<double>> a, std::vector<double> b, int* deleted = nullptr)
      : measurement(0, static_cast<uint32_t>(b.size()), 1.0), group(g), rows(std::move(a)), offset(std::move(b)),
        deletions(deleted) {}
  ~linearMeasurement() override {
    if (deletions != nullptr) ++*deletions;
  }

  unsigned getSelectedSize() const override { return group->getSelectedSize(); }
  math::VectorNd getSelectedValueList() const override { return kinematicsCalib::selectedValueList({group}); }
  bool setSelectedPtrs(const math::VectorNd& x) override { return kinematicsCalib::bindSelected({group}, x); }
  void unlinkValues() override { group->unlinkValues(); }
  double error2() const override {
    const calibUtil::vector<double> e = errorVector();
    double s = 0.0;
    for (uint32_t r = 0; r < e.size && r < weights.size; ++r) s += weights.data[r] * e.data[r] * e.data[r];
    return s;
  }
  calibUtil::vector<double> errorVector(const calibUtil::vector<double>&) const override { return errorVector(); }
  calibUtil::vector<double> errorVector() const override {
    calibUtil::vector<double> e(static_cast<uint32_t>(offset.size()));
    for (uint32_t r = 0; r < e.size; ++r) {
      double v = offset[r];
      for (unsigned c = 0; c < group->getParameterSize(); ++c) v += rows[r][c] * group->getParameter(c)->get();
      e.data[r] = v;
    }
    return e;
  }
  calibUtil::vector<double>& getQ() override { return q; }
  void printToLog() const override {}
  calibUtil::vector<bool> getSelections() const override { return group->getSelections(); }
  calibUtil::vector<std::string> getSelectedNames() const override { return group->getSelectedNames(); }
  calibUtil::vector<calibGeneral::parameter*> getSelected() const override { return group->getSelected(); }
  bool setSelections(const calibUtil::vector<bool>& f) override { return group->setSelections(f); }
  void setPreFitSelections() override { group->selectAll(false); }

  linearGroup* group;
  std::vector<std::vector<double>> rows;
  std::vector<double> offset;
  calibUtil::vector<double> q;
  int* deletions;
};

// A measurement whose error vector is one given value (the robust-weight
// tests).
inline linearMeasurement* fixedError(linearGroup* g, std::vector<double> e, int* deleted = nullptr) {
  std::vector<std::vector<double>> zero(e.size(), std::vector<double>(g->getParameterSize(), 0.0));
  return new linearMeasurement(g, zero, std::move(e), deleted);
}

}  // namespace fittest
