// DH values as a controller reports them, loaded into the calibration arm
// models (the calibration back end's path for a controller's kinematics),
// then exported again and used for kinematics.
//
// Input: [model u8][kept u8][DH sets...]: up to eight sets of four raw
// doubles (theta, a, d, alpha; any bits: NaN, infinities, huge values).
// The model byte picks the dual-robot, plate or program-correction model.
//
// Promises: loading never throws; a load that is refused leaves every joint
// exactly as it was (names, kinds, values bit for bit, selections,
// tolerances); a load that is accepted leaves finite parameters; exporting,
// forward and inverse kinematics, dexterity and the angle offsets of the
// loaded model end without a fault.
// fuzz-deps: calib_models

#include <cmath>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>

#include "calibserver/kinematic_models/RobotDrawModel.h"
#include "calibserver/kinematic_models/RobotModels.h"
#include "fuzz/FuzzSupport.h"

namespace {

using namespace kinematicsCalib;

double rawDouble(fuzz::Input& in) {
  uint8_t bytes[8];
  for (uint8_t& b : bytes) b = in.u8();
  double v;
  std::memcpy(&v, bytes, sizeof v);
  return v;
}

std::string snapshot(const robot& r) {
  std::string s;
  for (int i = 0; i < 6; ++i) {
    const joint* j = r.getJoint(i);
    s += j->getName() + "/" + std::to_string(j->getKind()) + ":";
    for (unsigned k = 0; k < j->getParameterSize(); ++k) {
      const calibGeneral::parameter* p = j->getParameter(k);
      const double fields[3] = {p->get(), p->tolerance, p->uncertainty};
      s.append(reinterpret_cast<const char*>(fields), sizeof fields);
      s += p->selected ? '1' : '0';
    }
  }
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)fuzz::workDir();
  static const bool quiet = [] {
    // The calibration log cannot be opened there: nothing piles up on disk.
    ::setenv("VKCONTROL_VARDIR", (fuzz::workDir() + "/no-log").c_str(), 1);
    std::cout.rdbuf(nullptr);
    return true;
  }();
  (void)quiet;

  fuzz::Input in(data, size);
  const uint8_t which = in.u8() % 3;
  const uint8_t selection = in.u8();
  DHParameterList list;
  while (in.remaining() >= 32 && list.size() < 8) {
    const double theta = rawDouble(in), a = rawDouble(in), d = rawDouble(in), alpha = rawDouble(in);
    list.add(theta, a, d, alpha);
  }

  std::unique_ptr<robot> model;
  using Dim = BirchDimensions;
  if (which == 0) model = std::make_unique<Vk>("Robot1", "BIRCH", Dim::d1, Dim::a2, Dim::a3, Dim::d4, Dim::d5, Dim::d6);
  if (which == 1) model = std::make_unique<BIRCH_KIN_A>("plate");
  if (which == 2) model = std::make_unique<BIRCH_KIN_A2>("correction");
  model->getJoint(selection % 6)->setSelected(selection / 6 % 4, true);

  const std::string before = snapshot(*model);
  const bool loaded = model->initFromDH(list);
  if (!loaded) {
    FUZZ_CHECK(snapshot(*model) == before);
  } else {
    for (int i = 0; i < 6; ++i)
      for (unsigned k = 0; k < model->getJoint(i)->getParameterSize(); ++k)
        FUZZ_CHECK(std::isfinite(model->getJoint(i)->getParameter(k)->get()));
  }

  const DHParameterList exported = model->getDH(true);
  FUZZ_CHECK(exported.size() >= 6 && exported.size() <= 7);
  const math::Vector6d q(0.3, -1.2, 1.4, -0.8, 1.1, 0.2);
  const math::Transform3d target(model->forwardKinematics(q, math::Transform3d()));
  calibUtil::vector<double> start(6);
  bool found = false;
  double posErr = 0.0, oriErr = 0.0;
  const calibUtil::vector<double> solution =
      model->invKin(target, start, math::Transform3d(), 1e-6, 1e-6, found, posErr, oriErr, 3);
  FUZZ_CHECK(solution.size == 6);
  calibUtil::vector<double> six(6);
  for (uint32_t i = 0; i < 6; ++i) six[i] = q[i];
  (void)model->getDexterity(six);
  (void)angleOffsets(*model, target, math::Transform3d());
  return 0;
}
