#pragma once
// One program-correction measurement: the same tool pose reached by the
// source robot and by the sink robot (another robot, or the same robot at a
// new place). The source's tool pose is mapped through the base frame (from
// the source robot's base to the sink robot's) and compared with the sink's:
// the error is the relative pose D = (F T_src P)^-1 (T_snk P) as translation
// and rotation vector in the tool frame, seven components, the last always
// 0. The rotation about the tool axis (e5) counts only while the source
// robot's sixth-joint offset is selected.
//
// Parameter order: the source robot, the sink robot when it is another
// object, the base frame. The robots and the frame are not owned.

#include <string>

#include "calibserver/kinematic_models/Frame.h"
#include "calibserver/kinematic_models/Measurement.h"
#include "calibserver/kinematic_models/ModelParts.h"
#include "calibserver/kinematic_models/Robot.h"
#include "math/Transform3d.h"

namespace programCorrection {

template <class V>
class measurementProgramTrans : public calibGeneral::measurement<V> {
 public:
  measurementProgramTrans(kinematicsCalib::robot* sourceRobot, kinematicsCalib::robot* sinkRobot,
                          const calibUtil::vector<double>& qSource, const calibUtil::vector<double>& qSink,
                          kinematicsCalib::frame* baseFrame, const math::Transform3d& tool, int tag);
  ~measurementProgramTrans() override = default;

  unsigned getSelectedSize() const override;
  V getSelectedValueList() const override;
  // On a size mismatch nothing is bound and one line on standard output says
  // so.
  bool setSelectedPtrs(const V& x) override;
  void unlinkValues() override;
  // sum_i w_i e_i^2 over the weights.
  double error2() const override;
  // data: the source's six joint values, then the sink's.
  calibUtil::vector<double> errorVector(const calibUtil::vector<double>& data) const override;
  calibUtil::vector<double> errorVector() const override;
  std::string getDataHeader() const override;
  // "pos[m] ( " e0 ", " e1 ", " e2 " ) rot[rad] ( " |e3..| " )".
  std::string errorToString(const calibUtil::vector<double>& e) const override;
  calibUtil::vector<double>& getQ() override { return _q; }
  // Three lines on standard output.
  void printToLog() const override;
  // Creates a stream when the list is empty; writes nothing.
  void writeReport(std::vector<std::stringstream*>& streams) override;
  calibUtil::vector<bool> getSelections() const override;
  calibUtil::vector<std::string> getSelectedNames() const override;
  calibUtil::vector<calibGeneral::parameter*> getSelected() const override;
  bool setSelections(const calibUtil::vector<bool>& flags) override;
  // Nothing of the robots, everything of the base frame.
  void setPreFitSelections() override;

 private:
  kinematicsCalib::modelParts parts() const;
  calibUtil::vector<double> errorAt(const calibUtil::vector<double>& qSource,
                                    const calibUtil::vector<double>& qSink) const;

  calibUtil::vector<double> _qSource;
  calibUtil::vector<double> _qSink;
  calibUtil::vector<double> _q;
  kinematicsCalib::robot* _sourceRobot;
  kinematicsCalib::robot* _sinkRobot;
  kinematicsCalib::frame* _baseFrame;
  math::Transform3d _tool;
};

}  // namespace programCorrection
