/*
 * Turns the bytes of one data package into register values and device commands. A body carries no
 * tags or lengths, so processBuffer finds each value only by adding up the sizes of the variables
 * before it, in recipe order. Slider and output values are gathered during that walk and applied
 * after it, so a mask works whether it is listed before or after its value. The use count is
 * independent of this: each addUser needs its removeUser before the recipe is destroyed.
 */
#include "vkcontrol/vada/VADAInputRecipe.h"

#include <optional>

#include "driverH5/dev/IRobotDevice.h"
#include "driverH5/dev/RealRobotDevice.h"
#include "math/CheckedConversion.h"
#include "utility/DataTypeSize.h"
#include "utility/Log.h"
#include "vkcontrol/runtime/IRTDataFacilitator.h"
#include "vkcontrol/vada/BigEndian.h"
#include "vkcontrol/vada/GeneralPurposeRegisters.h"

namespace vada {

// processBuffer takes payloadSize as the end of each body, so it has to equal the sum of the
// variables' value sizes.
VADAInputRecipe::VADAInputRecipe(uint32_t recipeId, uint32_t payloadSize,
                                 std::vector<RTInputData::RTInputDataID> variables)
    : recipeId_(recipeId), payloadSize_(payloadSize), variables_(std::move(variables)) {}

VADAInputRecipe::~VADAInputRecipe() {
  if (isInUse()) utility::log(utility::LOG_ERROR, "~VADAInputRecipe still in use!");
}

void VADAInputRecipe::addUser() {
  utility::AutoLock lock(mutex_);
  ++useCount_;
}

void VADAInputRecipe::removeUser() {
  utility::AutoLock lock(mutex_);
  --useCount_;
}

// The answer is a snapshot: another thread can change the count as soon as the lock is released.
bool VADAInputRecipe::isInUse() {
  utility::AutoLock lock(mutex_);
  return useCount_ != 0;
}

namespace {

// The digital outputs selected by the mask take the levels of their bits.
template <class Setter>
void applyDigital(uint8_t mask, uint8_t level, unsigned ports, Setter set) {
  // Outputs whose mask bit is clear are not touched, and mask bits from ports upward are ignored.
  // Mask 5 with level 4 sets output 0 low and output 2 high.
  for (unsigned i = 0; i < ports; ++i)
    if ((mask >> i) & 1u) set(i, ((level >> i) & 1u) != 0);
}

// The size of an input variable's value in a body (the registry's types).
constexpr uint32_t valueSize(RTInputData::RTInputDataID id) {
  using namespace RTInputData;
  // The order of the tests matters. The wider exceptions are taken out first, so that everything
  // left below the integer registers is one byte. This depends on the enum's order, and a new
  // variable needs its size here.
  if (id == SPEED_SLIDER_MASK || id == INPUT_BIT_REGISTERS0_TO_31 || id == INPUT_BIT_REGISTERS32_TO_63) return 4;
  if (id == SPEED_SLIDER_FRACTION || id == STANDARD_ANALOG_OUTPUT_0 || id == STANDARD_ANALOG_OUTPUT_1) return 8;
  if (id < INPUT_INT_REGISTER_0) return 1;  // masks, levels, domains, bit registers 64-127
  if (id < INPUT_DOUBLE_REGISTER_0) return 4;
  if (id == EXTERNAL_FORCE_TORQUE) return 48;
  if (id == EXTERNAL_TOOL_ACCEL) return 24;
  return 8;
}

}  // namespace

void VADAInputRecipe::processBuffer(runtime::IRTDataFacilitator& machine, const uint8_t* body) {
  dev::IRobotDevice* device = machine.getRobotDevice();
  GeneralPurposeRegisters& registers = machine.getRegisters();
  dev::RealRobotDevice* arm = dynamic_cast<dev::RealRobotDevice*>(device);

  bool sliderMask = false;
  double sliderFraction = 0.0;
  bool sliderPresent = false;
  uint8_t standardMask = 0, configurableMask = 0, toolMask = 0, analogMask = 0;
  uint8_t standardLevel = 0, configurableLevel = 0, toolLevel = 0, analogDomains = 0;
  // A level of 0 is a real command, so presence needs its own flag. Without it, a body with only a
  // mask would drive the selected outputs low.
  bool standardPresent = false, configurablePresent = false, toolPresent = false;
  double analog[2] = {0.0, 0.0};
  bool analogPresent[2] = {false, false};

  using namespace RTInputData;
  uint32_t position = 0;
  for (const RTInputDataID id : variables_) {
    // This has to come before the switch, whose default branch would take an ID past the end for a
    // double register.
    if (id < 0 || id >= INPUT_VARIABLE_COUNT) {
      utility::log(utility::LOG_ERROR, "VADAInputRecipe::processBuffer encountered an unknown ID: %u",
                   static_cast<unsigned>(id));
      continue;
    }
    const uint8_t* p = body + position;
    const uint32_t size = valueSize(id);
    // With a payload of 12, an 8-byte value at 0 is read, but another at 8 would end at 16 and
    // stops the walk. What was gathered until then is still applied below.
    if (position + size > payloadSize_) break;  // a body never holds more
    position += size;

    switch (id) {
      case SPEED_SLIDER_MASK:
        sliderMask = (be::getU32(p) & 1u) != 0;
        break;
      case SPEED_SLIDER_FRACTION:
        sliderFraction = be::getF64(p);
        sliderPresent = true;
        break;
      case STANDARD_DIGITAL_OUTPUT_MASK:
        standardMask = *p;
        break;
      case CONFIGURABLE_DIGITAL_OUTPUT_MASK:
        configurableMask = *p;
        break;
      case TOOL_DIGITAL_OUTPUT_MASK:
        toolMask = *p;
        break;
      case STANDARD_ANALOG_OUTPUT_MASK:
        analogMask = *p;
        break;
      case STANDARD_DIGITAL_OUTPUT:
        standardLevel = *p;
        standardPresent = true;
        break;
      case CONFIGURABLE_DIGITAL_OUTPUT:
        configurableLevel = *p;
        configurablePresent = true;
        break;
      case TOOL_DIGITAL_OUTPUT:
        toolLevel = *p;
        toolPresent = true;
        break;
      case STANDARD_ANALOG_OUTPUT_TYPE:
        analogDomains = *p;
        break;
      case STANDARD_ANALOG_OUTPUT_0:
      case STANDARD_ANALOG_OUTPUT_1:
        // The difference serves as the array index, so the two analog IDs must stay consecutive.
        analog[id - STANDARD_ANALOG_OUTPUT_0] = be::getF64(p);
        analogPresent[id - STANDARD_ANALOG_OUTPUT_0] = true;
        break;
      case INPUT_BIT_REGISTERS0_TO_31:
      case INPUT_BIT_REGISTERS32_TO_63:
        registers.setInputBitWord(static_cast<uint32_t>(id - INPUT_BIT_REGISTERS0_TO_31), be::getU32(p));
        break;
      case EXTERNAL_FORCE_TORQUE:
        if (arm != nullptr) {
          math::Vector6d wrench;
          for (int i = 0; i < 6; ++i) wrench[i] = be::getF64(p + 8 * i);
          arm->setExternalForceTorque(wrench);
        }
        break;
      case EXTERNAL_TOOL_ACCEL:
        // The third component changes its sign on the way to the arm: (0, 0, 9.8) arrives as (0,
        // 0, -9.8).
        if (arm != nullptr)
          arm->setExternalToolAcceleration(math::Vector3d(be::getF64(p), be::getF64(p + 8), -be::getF64(p + 16)));
        break;
      default:
        // The highest range is tested first, and the distance from its first ID is the register
        // index. In the last branch the index counts from register 64, so register 67 is passed as
        // 3.
        if (id >= INPUT_DOUBLE_REGISTER_0)
          registers.setInputDouble(static_cast<uint32_t>(id - INPUT_DOUBLE_REGISTER_0), be::getF64(p));
        else if (id >= INPUT_INT_REGISTER_0)
          registers.setInputInt(static_cast<uint32_t>(id - INPUT_INT_REGISTER_0), be::getI32(p));
        else
          registers.setInputBitHigh(static_cast<uint32_t>(id - INPUT_BIT_REGISTER_64), *p != 0);
        break;
    }
  }

  // The slider belongs to the machine, so it is applied before the return for a missing device.
  if (sliderMask && sliderPresent) machine.setSpeedSliderFraction(sliderFraction);
  if (device == nullptr) return;
  if (standardPresent && standardMask != 0)
    applyDigital(standardMask, standardLevel, 8, [&](unsigned i, bool v) { device->setStandardDigitalOutput(i, v); });
  if (configurablePresent && configurableMask != 0)
    applyDigital(configurableMask, configurableLevel, 8,
                 [&](unsigned i, bool v) { device->setConfigurableDigitalOutput(i, v); });
  if (toolPresent && toolMask != 0)
    applyDigital(toolMask, toolLevel, 2, [&](unsigned i, bool v) { device->setToolDigitalOutput(i, v); });
  if (analogMask != 0) {
    for (unsigned i = 0; i < 2; ++i) {
      if (!analogPresent[i] || ((analogMask >> i) & 1u) == 0) continue;
      // A value that is not finite leaves the output as it is; others are
      // clamped to the output's range.
      const std::optional<double> fraction = math::outputFraction(analog[i]);
      // Skipping before both setters leaves the domain unchanged too when the value is rejected.
      // If the body lists no domains, analogDomains is still 0 and domain 0 is set with the value.
      if (!fraction) continue;
      device->setStandardAnalogOutputDomain(i, (analogDomains >> i) & 1u);
      device->setStandardAnalogOutput(i, *fraction);
    }
  }
}

}  // namespace vada
