#pragma once
// One plate-calibration measurement: at known joint positions the arm has
// brought its tool point onto a known point of a calibration board. The point
// is predicted twice, through the arm's model and the tool frame, and through
// the board's pose; the flange z axis is compared with the board's normal.
// Error: e0..e2 the tool point minus the board point (metres, base frame),
// e3..e5 the flange z axis plus the board normal (zero when they point
// against each other).
//
// The boards of one calibration are a list shared by all its measurements
// (the caller's; a measurement appends the boards its index needs, and the
// caller deletes them). Value operations (count, value list, binding,
// unlinking) span the robot, the tool frame and every board of the list;
// selection operations span the robot, the tool frame and the measurement's
// own board only.

#include <string>
#include <vector>

#include "calibserver/kinematic_models/Frame.h"
#include "calibserver/kinematic_models/Measurement.h"
#include "calibserver/kinematic_models/ModelParts.h"
#include "calibserver/kinematic_models/Robot.h"

namespace plateCalib {

// The measurement table's header of the plate and program-correction kinds:
// two lines of 101 characters.
extern const char* const measurementTableHeader;

template <class V>
class measurementRelativePosFrames : public calibGeneral::measurement<V> {
 public:
  // The board index is refused (std::out_of_range) when negative or at or
  // beyond this bound; it comes from the front end.
  static constexpr int maxBoards = 64;

  // Creates every missing board up to frameIndex ("Calibration frame " and
  // the list's size at that moment), then puts the models into their
  // default selections (setDefaultSelections).
  measurementRelativePosFrames(kinematicsCalib::robot* r, const calibUtil::vector<double>& q,
                               std::vector<kinematicsCalib::frame*>* frames, int frameIndex,
                               kinematicsCalib::frame* tcpFrame, double x, double y, double z, int tag);
  ~measurementRelativePosFrames() override = default;

  unsigned getSelectedSize() const override;
  V getSelectedValueList() const override;
  // On a size mismatch nothing is bound and one log line says so.
  bool setSelectedPtrs(const V& x) override;
  void unlinkValues() override;
  // The components scaled by sigma/0.0002 (x, y), sigma/0.001 (z) and
  // sigma/0.002 (rotation), then sum_i w_i e_i^2.
  double error2() const override;
  calibUtil::vector<double> errorVector(const calibUtil::vector<double>& q) const override;
  calibUtil::vector<double> errorVector() const override;
  std::string getDataHeader() const override;
  // "pos[m] ( " e0 ", " e1 ", " e2 " ) rot[rad] ( " |e3..e5| " )".
  std::string errorToString(const calibUtil::vector<double>& e) const override;
  calibUtil::vector<double>& getQ() override { return _q; }
  // Tool frame: nothing selected, rotations 0; own board: everything
  // selected, z = -0.45; robot: the offsets of the first and the sixth
  // joint deselected.
  void setDefaultSelections() override;
  void printToLog() const override;
  // One row into the stream of the measurement's board (one stream per
  // board): 29 values, the last seven with the nominal model.
  void writeReport(std::vector<std::stringstream*>& streams) override;
  calibUtil::vector<bool> getSelections() const override;
  calibUtil::vector<std::string> getSelectedNames() const override;
  calibUtil::vector<calibGeneral::parameter*> getSelected() const override;
  bool setSelections(const calibUtil::vector<bool>& flags) override;
  // Nothing of the robot selected; the frames keep their flags.
  void setPreFitSelections() override;

  // Position and rotation part of the error for flange transform t.
  math::Vector3d errorPos(const math::Transform3d& t) const;
  math::Vector3d errorRot(const math::Transform3d& t) const;

  kinematicsCalib::frame* getFrame() const { return _frame; }
  unsigned getFrameIndex() const { return _frameIndex; }

 private:
  kinematicsCalib::modelParts valueParts() const;
  kinematicsCalib::modelParts selectionParts() const;
  calibUtil::vector<double> errorWith(const kinematicsCalib::robot& r, const calibUtil::vector<double>& q) const;

  calibUtil::vector<double> _q;
  kinematicsCalib::robot* _robot;
  std::vector<kinematicsCalib::frame*>* _frames;
  unsigned _frameIndex;
  kinematicsCalib::frame* _tcpFrame;
  kinematicsCalib::frame* _frame;
  math::Vector3d _relativePos;
};

}  // namespace plateCalib
