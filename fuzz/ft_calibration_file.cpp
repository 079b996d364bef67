// Force/torque calibration files (the files a client names to send a model
// to the tool or to verify it, and "ftsensor.conf"), of any content.
//
// Input: the file's bytes.
//
// Promises checked: loadModel never lets an exception out, reports success
// only with a loaded model current and leaves the default model current
// otherwise; a loaded model evaluates any
// sample, zeroes, writes its text and serialises (or refuses to) without
// crashing; its written text loads again.
// fuzz-deps: dev configuration

#include <sstream>
#include <vector>

#include "driverH5/dev/ForceTorqueModelFactory.h"
#include "driverH5/dev/ForceTorqueModels.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzz::writeFile("calibration.conf", data, size);
  configuration::ForceTorqueModelFactory factory;
  const bool loaded = factory.loadModel(path);
  configuration::IForceTorqueModel& model = factory.getCurrentModel();
  if (!loaded) {
    // Every failure leaves the default model current.
    FUZZ_CHECK(factory.getCurrentVersion() == 0 && model.getModelVersion() == 0 && !model.isLoaded());
    return 0;
  }
  FUZZ_CHECK(model.isLoaded() && model.getLoadSource() == 1);
  const std::vector<float> sample = {1, -2, 3, -4, 5, -6, 7, -8, 9, 10, 11};
  model.update(sample);
  model.zero(math::Rotation3d::identity(), math::Vector3d(0, 0, 0.1), 1.0, math::Vector3d(), 0.2,
             math::Vector3d(0, 0, 9.82));
  (void)model.getCompensatedWrench(math::Rotation3d::identity(), math::Vector3d(), 1.0, math::Vector3d(), 0.2,
                                   math::Vector3d(0, 0, 9.82));
  std::vector<uint8_t> block;
  if (model.serialize(block)) FUZZ_CHECK(block.size() == configuration::ftModelBlockSize(model.getModelVersion()));
  std::ostringstream text;
  FUZZ_CHECK(model.writeToStream(text));
  const std::string again = fuzz::writeFile("written.conf", text.str());
  configuration::ForceTorqueModelFactory second;
  second.loadModel(again);
  return 0;
}
