// "safety.conf" as any text, loaded through the safety set-up's readers as
// the controller loads it, then turned into the safety board's packages and
// checksums (on the sample "vkcontrol.conf" of the repository).
//
// Promises checked: a load reports a bad file as false (no exception leaves
// it) and leaves the set-up marked invalid; the packages of whatever was
// loaded are built and checksummed without reading or writing outside their
// records; a second load of the same text gives the same result and the
// same checksums.
// fuzz-deps: safety configuration utility

#include <memory>
#include <string>

#include "driverH5/safety/SafetyChecksums.h"
#include "driverH5/safety/SafetyParameterPackages.h"
#include "driverH5/safety/Setup.h"
#include "fuzz/FuzzSupport.h"
#include "vkcontrol/configuration/Configuration.h"

namespace {

Configuration& sampleConfiguration() {
  static Configuration* conf = [] {
    const std::string& dir = fuzz::workDir();
    for (const char* name : {"vkcontrol.conf", "joint_base.conf", "joint_shoulder.conf",
                             "joint_elbow.conf", "joint_wrist.conf"})
      fuzz::writeFile(name, fuzz::sampleFile(name));
    auto* c = new Configuration();
    c->setConfigurationFolder(dir);
    c->loadMainConfiguration(dir + "/vkcontrol.conf");
    return c;
  }();
  return *conf;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Configuration& conf = sampleConfiguration();
  const std::string path = fuzz::writeFile("safety.conf", data, size);
  namespace sp = safety::safetypackages;

  safety::Setup setup(nullptr);
  const bool ok = setup.loadConfigurationFile(path);
  FUZZ_CHECK(setup.isValid() == ok);
  const sp::ConfigurationChecksums first =
      sp::calculateConfigurationChecksums(sp::makeSafetyPackageSources(setup, conf, 1));

  // A reload of the same file into the same set-up.
  FUZZ_CHECK(setup.loadConfigurationFile(path) == ok);
  const sp::ConfigurationChecksums second =
      sp::calculateConfigurationChecksums(sp::makeSafetyPackageSources(setup, conf, 1));
  FUZZ_CHECK(first.user == second.user);
  FUZZ_CHECK(first.robot == second.robot);
  return 0;
}
