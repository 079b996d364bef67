/*
 * Gives scripts access to the runtime's two encoders through one shared encoder manager. Each call
 * pops its arguments into fields, last argument first, acts on the manager in init and, where it
 * has a result, pushes it in pushResult. Every builtin here finishes in init, so none needs a
 * step. Setup lives in the manager and not in the builtin, so an encoder has to be enabled by one
 * call before a later one can write samples to it.
 */
#include "vkcontrol/builtin/EncoderBuiltins.h"

#include "driverH5/dev/IRobotDevice.h"
#include "vkcontrol/builtin/ForceTrackingSupport.h"
#include "vkcontrol/runtime/EncoderManager.h"
#include "vkcontrol/runtime/vm/ValueStack.h"

namespace builtin {

namespace rex = runtime_exception;
using force_tracking::required;

namespace {

// The encoder_ builtins come here through encoders(); the conveyor builtins do not derive from
// encoder_common and call it directly.
motion_control::BasicEncoderManager<2u>& managerOf(const runtime::builtin_fun& b) {
  return required(b, environmentOf(b).getEncoderManager(), "encoder manager");
}

}  // namespace

// Takes only the id and the argument counts; each derived constructor then sets argumentNames
// itself, and that list must match the counts given here.
encoder_common::encoder_common(std::int32_t id, std::int32_t required, std::int32_t optional) {
  setSignature(*this, id, required, optional);
}

motion_control::BasicEncoderManager<2u>& encoder_common::encoders() const { return managerOf(*this); }

// Must run before the index is cast to std::size_t, where -1 would turn into a huge positive
// value. The index is the first script argument and so the last one popped.
std::int32_t encoder_common::popEncoderIndex(runtime::ValueStack& stack) {
  const std::int32_t index = stack.popInt();
  if (index < 0) throw rex::indexOutOfRangeException();
  return index;
}

// ---- encoder_enable_pulse_decode -------------------------------------------------------

encoder_enable_pulse_decode::encoder_enable_pulse_decode() : encoder_common(ID, 4, 0) {
  argumentNames = {"encoder_index", "type", "pin_a", "pin_b"};
}

// For encoder_enable_pulse_decode(0, 1, 2, 3) the pops give pin_b 3, pin_a 2, type 1 and index 0.
void encoder_enable_pulse_decode::popArguments(runtime::ValueStack& stack) {
  pinB_ = stack.popInt();
  pinA_ = stack.popInt();
  type_ = stack.popInt();
  index_ = popEncoderIndex(stack);
}

void encoder_enable_pulse_decode::init(bool& finished) {
  // The hardware decoder of an encoder has the encoder's index.
  const auto index = static_cast<std::size_t>(index_);
  // Type and pins are passed on as given; conveyor_pulse_decode, in contrast, tests its type
  // before it calls the manager.
  encoders().enablePulseDecoding(index, index, type_, pinA_, pinB_);
  finished = true;
}

// ---- encoder_enable_set_tick_count ------------------------------------------------------

encoder_enable_set_tick_count::encoder_enable_set_tick_count() : encoder_common(ID, 2, 0) {
  argumentNames = {"encoder_index", "range_id"};
}

void encoder_enable_set_tick_count::popArguments(runtime::ValueStack& stack) {
  rangeId_ = stack.popInt();
  index_ = popEncoderIndex(stack);
}

void encoder_enable_set_tick_count::init(bool& finished) {
  motion_control::BasicEncoderManager<2u>& manager = encoders();
  const auto index = static_cast<std::size_t>(index_);
  // Disabled first, so samples and filter always start afresh.
  manager.getEncoder(index).disable();
  // If this raises, the disable above has already taken effect.
  manager.enableSetTick(index, rangeId_);
  finished = true;
}

// ---- encoder_set_tick_count ---------------------------------------------------------------

encoder_set_tick_count::encoder_set_tick_count() : encoder_common(ID, 2, 0) {
  argumentNames = {"encoder_index", "count"};
}

void encoder_set_tick_count::popArguments(runtime::ValueStack& stack) {
  count_ = stack.popFloat();
  // The cycle is taken while the arguments are popped, so the sample carries that moment even if
  // init were to run in a later cycle.
  cycle_ = environmentOf(*this).getCycleCount();
  index_ = popEncoderIndex(stack);
}

void encoder_set_tick_count::init(bool& finished) {
  encoders().setTickCount(static_cast<std::size_t>(index_), cycle_, count_);
  finished = true;
}

// ---- encoder_get_tick_count ---------------------------------------------------------------

encoder_get_tick_count::encoder_get_tick_count() : encoder_common(ID, 1, 1) {
  argumentNames = {"encoder_index", "opt"};
}

void encoder_get_tick_count::pushDefaultArguments(runtime::ValueStack& heap) { heap.pushConstString(""); }

void encoder_get_tick_count::popArguments(runtime::ValueStack& stack) {
  // Only the exact text "raw" selects the decoder count; other text, "RAW" included, gives the
  // filtered count without an error.
  raw_ = stack.popString() == "raw";
  index_ = popEncoderIndex(stack);
  // The upper bound is tested here because the raw path asks the device directly and never passes
  // the manager's own index check. 0 and 1 go through, 2 raises.
  if (index_ > 1) throw rex::indexOutOfRangeException();
}

// The count is read at the moment of the push, not in init. The script gets an integer for the raw
// count and a float for the filtered one, and a robot device is needed for the raw count alone.
void encoder_get_tick_count::pushResult(runtime::ValueStack& stack) {
  if (raw_) {
    dev::IRobotDevice& device = required(*this, environmentOf(*this).getDevice(), "robot device");
    stack.pushInt(device.getEncoderCount(index_));
  } else {
    stack.pushFloat(encoders().getEncoder(static_cast<std::size_t>(index_)).getTickCount());
  }
}

// ---- encoder_unwind_delta_tick_count ---------------------------------------------------------

encoder_unwind_delta_tick_count::encoder_unwind_delta_tick_count() : encoder_common(ID, 2, 0) {
  argumentNames = {"encoder_index", "delta"};
}

void encoder_unwind_delta_tick_count::popArguments(runtime::ValueStack& stack) {
  delta_ = stack.popFloat();
  index_ = popEncoderIndex(stack);
}

void encoder_unwind_delta_tick_count::init(bool& finished) {
  const motion_control::Encoder& encoder = encoders().getEncoder(static_cast<std::size_t>(index_));
  // A disabled encoder gives 0.0 whatever the delta. Both branches assign result_, so a value from
  // an earlier call cannot show through.
  result_ = encoder.isEnabled() ? encoder.unwindDelta(delta_) : 0.0;
  finished = true;
}

void encoder_unwind_delta_tick_count::pushResult(runtime::ValueStack& stack) { stack.pushFloat(result_); }

// ---- the encoder 0 builtins --------------------------------------------------------------------

conveyor_pulse_decode::conveyor_pulse_decode() {
  // One keyword name for three arguments, as the call matching has always
  // seen it.
  setSignature(*this, ID, 2, 1, {"b"});
}

// Stands for the third argument, which is the first one popped.
void conveyor_pulse_decode::pushDefaultArguments(runtime::ValueStack& heap) { heap.pushInt(-1); }

void conveyor_pulse_decode::popArguments(runtime::ValueStack& stack) {
  b_ = stack.popInt();
  a_ = stack.popInt();
  type_ = stack.popInt();
}

void conveyor_pulse_decode::init(bool& finished) {
  // Tested before the manager is touched, so types 0 and 5 raise and leave encoder 0 as it was.
  if (type_ < 1 || type_ > 4) throw rex::setConveyorPulseModeException("conveyor_pulse_decode", type_);
  managerOf(*this).enablePulseDecoding(0, 0, type_, a_, b_);
  finished = true;
}

set_conveyor_tick_count::set_conveyor_tick_count() {
  setSignature(*this, ID, 1, 1, {"tick_count", "absolute_encoder_resolution"});
}

// A call with the tick count alone gets resolution 0, which passes the 0 to 4 check and, not being
// one of the ids 1 to 4, means the signed 32-bit range.
void set_conveyor_tick_count::pushDefaultArguments(runtime::ValueStack& heap) { heap.pushInt(0); }

void set_conveyor_tick_count::popArguments(runtime::ValueStack& stack) {
  // Held in a local until it has passed the check, so a refused value never reaches resolution_.
  const std::int32_t resolution = stack.popInt();
  if (resolution < 0 || resolution > 4) {
    throw rex::setConveyorTickCountInvalidResolutionException("set_conveyor_tick_count", resolution);
  }
  resolution_ = resolution;
  tickCount_ = stack.popInt();
}

void set_conveyor_tick_count::init(bool& finished) {
  runtime::IRuntimeEnvironment& e = environmentOf(*this);
  motion_control::BasicEncoderManager<2u>& manager = managerOf(*this);
  // The resolution counts only for an encoder 0 that is not set up yet.
  if (!manager.getEncoder(0).isEnabled()) manager.enableSetTick(0, resolution_);
  // Has to follow the enabling above, since an encoder that is not set up cannot take a sample. If
  // one call gives resolution 2 and the next gives 3, the second only writes its count while the
  // encoder stays enabled.
  manager.setTickCount(0, e.getCycleCount(), static_cast<double>(tickCount_));
  finished = true;
}

get_conveyor_tick_count::get_conveyor_tick_count() { setSignature(*this, ID, 0, 0); }

// Reads the count in init and keeps it for pushResult, unlike encoder_get_tick_count, which reads
// it during the push.
void get_conveyor_tick_count::init(bool& finished) {
  result_ = managerOf(*this).getEncoder(0).getTickCount();
  finished = true;
}

void get_conveyor_tick_count::pushResult(runtime::ValueStack& stack) { stack.pushFloat(result_); }

}  // namespace builtin
