#pragma once
// builtin::BuiltinFactory: makes the builtin object of a builtin id for the
// compiler. It is the one place that knows which class serves which id
// (BuiltinFactory.cpp holds the table, one creator per id) and which of the
// controller's components each class gets.
//
// The factory holds the components without owning them: they belong to the
// configuration, the top-level object and the runtime machine, and outlive
// the factory and every builtin made from it. The robot type's parameter
// set is copied once, when the factory is built; later configuration
// changes do not reach it, nor the builtins made from it. Components not
// built yet in this controller may be null.
//
// create() reads only these fields and the constant name table, so any
// number of threads may compile at once. Building a factory installs the
// method-name check of method calls.

#include <cstdint>
#include <string>

#include "vkcontrol/builtin/IBuiltinFactory.h"
#include "vkcontrol/builtin/JointMoveParameters.h"
#include "vkcontrol/configuration/ParametersConfig.h"

namespace configuration {
class IGeometryConf;
class IJointConf;
class ILinkConf;
class IToolConf;
class RobotKinematicModel;
}  // namespace configuration
namespace motion_control {
class ITrajectoryOffsetterControl;
class JointPositionDeviationHandler;
}  // namespace motion_control
namespace runtime {
class IComputedTarget;
}
namespace safety {
class Setup;
}

namespace builtin {

class BuiltinFactory : public IBuiltinFactory {
 public:
  // No components: only the builtins that need none are fully usable.
  BuiltinFactory();
  BuiltinFactory(const configuration::IJointConf* jointConf, const configuration::ILinkConf* linkConf,
                 const configuration::ParametersConfig& parameters, const configuration::IToolConf* toolConf,
                 const configuration::RobotKinematicModel* kinematicModel,
                 const configuration::IGeometryConf* geometryConf, const safety::Setup* safetySetup,
                 motion_control::ITrajectoryOffsetterControl* offsetterControl,
                 runtime::IComputedTarget* computedTarget,
                 motion_control::JointPositionDeviationHandler* deviationHandler);
  ~BuiltinFactory() override = default;

  // A new object for ids 0 to 371 whose builtin is built; null for the ids
  // without an object (2, 299, 301, 302, 334 to 338, 341), for builtins not
  // built yet, and for any other id. An exception of the constructor passes
  // to the caller; the factory stays usable.
  runtime::builtin_fun* create(std::int32_t id) override;

  // Whether an id has a creator (what create answers with an object).
  static bool hasCreator(std::int32_t id);

  // The number texts of the builtins' error messages: an integer in
  // decimal, a double as "%f" writes it.
  static std::string integerText(std::int64_t value);
  static std::string doubleText(double value);

  const configuration::IJointConf* jointConf() const { return jointConf_; }
  const configuration::ILinkConf* linkConf() const { return linkConf_; }
  // The factory's copy of the robot type's parameter set, and the parts the
  // builtins take of it.
  const configuration::ParametersConfig& parameters() const { return parameters_; }
  const configuration::WristInertiaFloor& dynamicsParameters() const { return parameters_.wristInertiaFloor; }
  // The joint-motion part, as the joint and linear moves take it (their
  // defaults when the set has none).
  const JointMoveParameters& jointMoveParameters() const { return jointMoveParameters_; }
  const configuration::IToolConf* toolConf() const { return toolConf_; }
  const configuration::RobotKinematicModel* kinematicModel() const { return kinematicModel_; }
  const configuration::IGeometryConf* geometryConf() const { return geometryConf_; }
  const safety::Setup* safetySetup() const { return safetySetup_; }
  motion_control::ITrajectoryOffsetterControl* offsetterControl() const { return offsetterControl_; }
  runtime::IComputedTarget* computedTarget() const { return computedTarget_; }
  motion_control::JointPositionDeviationHandler* deviationHandler() const { return deviationHandler_; }

 private:
  const configuration::IJointConf* jointConf_ = nullptr;
  const configuration::ILinkConf* linkConf_ = nullptr;
  const configuration::ParametersConfig parameters_;
  const JointMoveParameters jointMoveParameters_;
  const configuration::IToolConf* toolConf_ = nullptr;
  const configuration::RobotKinematicModel* kinematicModel_ = nullptr;
  const configuration::IGeometryConf* geometryConf_ = nullptr;
  const safety::Setup* safetySetup_ = nullptr;
  motion_control::ITrajectoryOffsetterControl* offsetterControl_ = nullptr;
  runtime::IComputedTarget* computedTarget_ = nullptr;
  motion_control::JointPositionDeviationHandler* deviationHandler_ = nullptr;
};

}  // namespace builtin
