// Force/torque compensation command files (the files a client names with
// the control command that uploads a compensation), of any content, and the
// mirror file "ftcompensation.conf" written from what they install.
//
// Input: the file's bytes.
//
// Promises checked: read either returns or throws std::runtime_error (the
// reader's own errors); it returns true exactly when it deleted the file;
// only a valid record is ever handed on for storing; the record's written
// text is itself a command file that reads back.
// fuzz-deps: dev configuration

#include <cstdio>
#include <stdexcept>
#include <vector>

#include "driverH5/dev/ForceTorqueCompensationFileHandler.h"
#include "driverH5/dev/IForceTorqueSensor.h"
#include "driverH5/dev/ReadForceTorqueCompensationConf.h"
#include "fuzz/FuzzSupport.h"

namespace {

class Sensor : public dev::NullForceTorqueSensor {
 public:
  void setCompensationModel(const configuration::ForceTorqueCompensationModel& m) override { model = m; }
  configuration::ForceTorqueCompensationModel getCompensationModel() const override { return model; }
  std::string getToolId() const override { return "fuzz-tool"; }
  configuration::ForceTorqueCompensationModel model;
};

class Uploader : public dev::IForceTorqueCompensationUploader {
 public:
  void uploadCompensation(const configuration::ForceTorqueCompensationConf& data) override { records.push_back(data); }
  std::vector<configuration::ForceTorqueCompensationConf> records;
};

bool exists(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  std::fclose(f);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzz::writeFile("command.conf", data, size);
  Sensor sensor;
  Uploader uploader;
  configuration::ReadForceTorqueCompensationConf reader(fuzz::workDir());
  bool result = false;
  try {
    result = reader.read(path, sensor, uploader);
  } catch (const std::runtime_error&) {
    FUZZ_CHECK(exists(path));
    return 0;
  }
  FUZZ_CHECK(result == !exists(path));
  for (const auto& record : uploader.records) FUZZ_CHECK(record.isValid());
  if (!uploader.records.empty()) {
    const std::string mirror = fuzz::workDir() + "/mirror.conf";
    FUZZ_CHECK(uploader.records.front().write("now", "J6", mirror));
    Sensor second;
    Uploader again;
    configuration::ReadForceTorqueCompensationConf secondReader(fuzz::workDir());
    FUZZ_CHECK(secondReader.read(mirror, second, again));
    FUZZ_CHECK(again.records.size() == 1);
    FUZZ_CHECK(again.records.front().getTimestamp() == uploader.records.front().getTimestamp());
  }
  return 0;
}
