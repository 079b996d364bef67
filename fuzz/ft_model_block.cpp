// Force/torque calibration model blocks as the tool sends them: any bytes
// given to the three models, and the same bytes received by the model
// handler as file segments of up to 200 bytes.
//
// Input: [segment length][block...]. The block is given whole to the
// version 4, 5 and 10 models; then it is cut into segments of the given
// length (1-200) and handed to a model handler (no thread: its packages are
// processed directly), which writes "ftsensor.conf" for a complete block.
//
// Promises checked: nothing crashes or throws; a block is accepted only at
// its version's size; an accepted block serialises again to the same
// version and parameter bytes, with a tool id that holds none of the
// characters that could break a written calibration file; a written
// "ftsensor.conf" loads through the factory without an exception leaving it.
// fuzz-deps: dev lowlevelinterface configuration

#include <algorithm>
#include <cstring>
#include <memory>
#include <sstream>

#include "driverH5/dev/ForceTorqueModelHandler.h"
#include "driverH5/dev/ForceTorqueModels.h"
#include "fuzz/FuzzSupport.h"
#include "vkcontrol/configuration/IConfigConf.h"

namespace {

class DropSender : public lowlevelinterface::BasicDataSender {
 public:
  void disconnect() override {}
  void connect() override {}
  bool connectIfNot() override { return true; }
  int transmit(const lowlevelinterface::RobotDataData&) override { return 0; }
  int transmit(const lowlevelinterface::serdes::Package&) override { return 0; }
};

class FolderConf : public configuration::IConfigConf {
 public:
  int32_t getDumpBytecodeOnException() const override { return 0; }
  std::string getConfigurationFolder() const override { return fuzz::workDir(); }
  std::vector<std::string>& getJointFileNames() override { return names_; }
  uint32_t getRobotConfigChecksum() const override { return 0; }
  void setConfigurationFolder(const std::string&) override {}

 private:
  std::vector<std::string> names_;
};

bool toolIdIsOneSafeWord(const std::string& id) {
  for (char c : id) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7F || c == '[' || c == ']' || c == '=' || c == '#') return false;
  }
  return true;
}

void checkModel(configuration::BaseForceTorqueModel& model, const std::vector<uint8_t>& block) {
  const bool accepted = model.deserialize(block);
  if (!accepted) return;
  FUZZ_CHECK(block.size() == model.getBlockSize());
  FUZZ_CHECK(model.isLoaded() && model.getLoadSource() == 2);
  FUZZ_CHECK(toolIdIsOneSafeWord(model.getToolId()));
  std::vector<uint8_t> again;
  if (model.serialize(again)) {
    const size_t head = 4 + static_cast<size_t>(model.getToolIdSize());
    FUZZ_CHECK(again.size() == block.size());
    FUZZ_CHECK(std::memcmp(again.data(), block.data(), 4) == 0);
    FUZZ_CHECK(std::memcmp(again.data() + head, block.data() + head, block.size() - head) == 0);
  }
  std::ostringstream text;
  FUZZ_CHECK(model.writeToStream(text));
}

lowlevelinterface::serdes::Package segment(const std::vector<uint8_t>& block, size_t offset, size_t length) {
  lowlevelinterface::serdes::Package package;
  auto& m = package.getMessage();
  m.setType(212);
  m.setSource(6, 7);
  m.setDestinationAddress(0x80);
  m.write<uint8_t>(4);
  m.write<uint8_t>(static_cast<uint8_t>(length));
  m.write<uint16_t>(static_cast<uint16_t>(offset));
  if (length > 0) m.append(block.data() + offset, static_cast<uint32_t>(length));
  m.finalize();
  package.updateLength();
  return package;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::workDir();
  if (size < 1) return 0;
  const size_t segmentLength = std::clamp<size_t>(data[0], 1, 200);
  const std::vector<uint8_t> block(data + 1, data + std::min<size_t>(size, 1 + 2000));

  configuration::ForceTorqueKAlphaBetaG v4;
  configuration::ForceTorqueModelSecondOrderModel v5;
  configuration::ForceTorqueModelSimpleLinear v10;
  checkModel(v4, block);
  checkModel(v5, block);
  checkModel(v10, block);

  static DropSender sender;
  static FolderConf conf;
  const std::string sensorFile = fuzz::workDir() + "/ftsensor.conf";
  std::remove(sensorFile.c_str());
  configuration::ForceTorqueModelFactory factory;
  {
    configuration::ForceTorqueModelHandler handler(sender, factory, &conf, false);
    size_t offset = 0;
    while (offset < block.size()) {
      const size_t length = std::min(segmentLength, block.size() - offset);
      auto p = segment(block, offset, length);
      handler.processPackage(p);
      offset += length;
    }
    auto closing = segment(block, offset, 0);
    handler.processPackage(closing);
  }
  if (FILE* f = std::fopen(sensorFile.c_str(), "rb")) {
    std::fclose(f);
    configuration::ForceTorqueModelFactory reader;
    reader.loadModel(sensorFile);
  }
  return 0;
}
