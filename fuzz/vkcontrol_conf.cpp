// Loading the configuration folder as start-up does (ConfigurationManager),
// with one of its files replaced by the input: "vkcontrol.conf", a joint
// file, or one of the joint-state files. The first input byte picks the file;
// the others are the sample folder's.
//
// Promises checked: the load reports failure as false and never throws; a
// loaded configuration whose last seen positions were valid writes them back,
// and what it wrote reads back valid and equal.
// fuzz-deps: configuration startup utility

#include <string>

#include "fuzz/FuzzSupport.h"
#include "vkcontrol/configuration/Configuration.h"
#include "vkcontrol/configuration/ConfigurationManager.h"

namespace {

const char* const kFiles[] = {"vkcontrol.conf", "joint_base.conf", "joint_wrist.conf",
                              ".last_seen_joint_positions.conf",
                              ".joint_position_disagreement_state.conf", "cable_extender.conf"};
const char* const kSamples[] = {"vkcontrol.conf", "joint_base.conf", "joint_shoulder.conf",
                                "joint_elbow.conf", "joint_wrist.conf"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& dir = fuzz::workDir();
  static const struct Samples {
    std::string text[std::size(kSamples)];
    Samples() {
      for (size_t i = 0; i < std::size(kSamples); ++i) text[i] = fuzz::sampleFile(kSamples[i]);
    }
  } samples;
  for (size_t i = 0; i < std::size(kSamples); ++i) fuzz::writeFile(kSamples[i], samples.text[i]);
  for (const char* state : {".last_seen_joint_positions.conf",
                            ".joint_position_disagreement_state.conf", "cable_extender.conf"})
    std::remove((dir + "/" + state).c_str());

  fuzz::Input in(data, size);
  const char* target = kFiles[in.u8() % std::size(kFiles)];
  const std::vector<uint8_t> text = in.rest();
  fuzz::writeFile(target, text.data(), text.size());

  ConfigurationManager* manager = ConfigurationManager::getInstance();
  if (!manager->loadConfiguration(std::string(), dir)) return 0;
  // The same load on a configuration of our own (the manager hands out its
  // own only after its first load, made before any input).
  static Configuration conf;
  conf.reset();
  conf.setConfigurationFolder(dir);
  conf.loadMainConfiguration(dir + "/vkcontrol.conf");
  if (!conf.isLastSeenJointPositionsValid()) return 0;

  const math::Vector6d angles = conf.getLastSeenJointAngles();
  const auto revolutions = conf.getLastSeenRevolutions();
  const auto offsets = conf.getLastSeenRevolutionOffsets();
  FUZZ_CHECK(conf.saveLastSeenJointPositions());
  FUZZ_CHECK(conf.readLastSeenJointPositions());
  const math::Vector6d again = conf.getLastSeenJointAngles();
  for (int i = 0; i < 6; ++i) FUZZ_CHECK(again[i] == angles[i] || (again[i] != again[i] && angles[i] != angles[i]));
  FUZZ_CHECK(conf.getLastSeenRevolutions() == revolutions);
  FUZZ_CHECK(conf.getLastSeenRevolutionOffsets() == offsets);
  return 0;
}
