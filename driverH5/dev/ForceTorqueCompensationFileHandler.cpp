/*
 * Carries the force/torque compensation data between its two-part board file, the sensor and a
 * local file. The joint handler turns the data into bytes and back, with one checksum over both
 * parts, and its lock guards the data shared by the stepping and message threads. The file handler
 * starts a download when it is constructed; its step later gives a valid result to the sensor and
 * writes the local copy, and does so again after an upload. The thread class calls that step
 * periodically until it is stopped.
 */
#include "driverH5/dev/ForceTorqueCompensationFileHandler.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "driverH5/lowlevelinterface/Serdes.h"
#include "utility/Log.h"
#include "vkcontrol/configuration/JointModel.h"

namespace dev {

namespace {

using Model = configuration::ForceTorqueCompensationModel;
using Data = configuration::ForceTorqueCompensationConf;

// Appends the value's bytes as they lie in memory, without padding or alignment between values, so
// the order of the put calls alone defines the layout.
template <class T>
void put(std::vector<uint8_t>& out, T value) {
  uint8_t bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  out.insert(out.end(), bytes, bytes + sizeof(T));
}

// Columns run fastest: the value at (column, row) is number row * COLUMNS + column of the plane.
// readPlane has to use the same order, or values would land in the wrong cells.
void putPlane(std::vector<uint8_t>& out, const Model& model, int plane) {
  for (int row = 0; row < Model::ROWS; ++row)
    for (int column = 0; column < Model::COLUMNS; ++column) put(out, model.getValue(column, row, plane));
}

void readPlane(lowlevelinterface::serdes::Message& message, Model& model, int plane) {
  for (int row = 0; row < Model::ROWS; ++row)
    for (int column = 0; column < Model::COLUMNS; ++column) model.setValue(column, row, plane, message.read<float>());
}

}  // namespace

// ---- ForceTorqueCompensationJointFileHandler ------------------------------------------

ForceTorqueCompensationJointFileHandler::ForceTorqueCompensationJointFileHandler(uint8_t node)
    : DeviceFileHandler(node, DEVICE, PARTS, 0.01f, 0.01f, 2.5f, shared::filetype::ForceTorqueCompensation) {}

// Part 0 holds the parameters, one byte each, and then every plane except the last, which travels
// in part 1. parseModelPart reads in this same order, so the two must change together.
std::vector<uint8_t> ForceTorqueCompensationJointFileHandler::modelPartBytes(const Model& model) {
  std::vector<uint8_t> out;
  for (int i = 0; i < Model::PARAMETERS; ++i) out.push_back(model.getParameter(i));
  for (int plane = 0; plane < Model::PLANES - 1; ++plane) putPlane(out, model, plane);
  return out;
}

std::vector<uint8_t> ForceTorqueCompensationJointFileHandler::lastPartBytes(const Data& data) {
  // At most 31 characters and a zero: what a reader gets back, so that a
  // written file reads back equal and its checksum matches.
  std::array<uint8_t, SERIAL_SIZE> serial{};
  // The array starts zeroed and at most 31 bytes are copied, so a terminating zero always remains.
  // A serial of 8 characters is followed by 24 zeros; one of 40 is cut to 31 characters and one
  // zero.
  std::memcpy(serial.data(), data.tool_serial_from_meas.data(),
              std::min<size_t>(SERIAL_SIZE - 1, data.tool_serial_from_meas.size()));
  return lastPartBytes(data, serial);
}

std::vector<uint8_t> ForceTorqueCompensationJointFileHandler::lastPartBytes(
    const Data& data, const std::array<uint8_t, SERIAL_SIZE>& serial) {
  std::vector<uint8_t> out;
  putPlane(out, data.model, Model::PLANES - 1);
  out.insert(out.end(), serial.begin(), serial.end());
  put(out, data.time_stamp);
  // Narrowed to float for the file. For a finite value, widening it on reading and narrowing it
  // again gives the same four bytes, so the checksum can be recalculated from the parsed data.
  for (double value : data.wrench_error) put(out, static_cast<float>(value));
  return out;
}

// Covers part 0 followed by the given bytes of part 1, without the checksum itself. The length
// comes from CHECKSUM_WORDS and not from the size of the vector, so a change to the layout of
// either part needs that constant changed with it.
uint32_t ForceTorqueCompensationJointFileHandler::checksumOf(const Data& data, const std::vector<uint8_t>& last) {
  std::vector<uint8_t> bytes = modelPartBytes(data.model);
  bytes.insert(bytes.end(), last.begin(), last.end());
  return lowlevelinterface::serdes::crc32WordRegister(bytes.data(), CHECKSUM_WORDS);
}

uint32_t ForceTorqueCompensationJointFileHandler::computeChecksum(const Data& data) {
  return checksumOf(data, lastPartBytes(data));
}

bool ForceTorqueCompensationJointFileHandler::parseModelPart(lowlevelinterface::serdes::Message& message) {
  // The size is tested before anything is read, so a part that is too short leaves partModel_
  // untouched.
  if (message.remainingPayload() < PART0_SIZE) {
    // A status-only message (no file, invalid file) carries no content.
    if (message.remainingPayload() == 0) return false;
    utility::log(utility::LOG_WARNING, "ForceTorqueCompensationJointFileHandler::%s: part 0 of %u bytes dropped",
                 "parsePart", message.remainingPayload());
    return false;
  }
  utility::AutoLock lock(mutex_);
  // Part 0 goes into partModel_ only. downloaded_ keeps the previous complete file until part 1
  // has arrived as well.
  for (int i = 0; i < Model::PARAMETERS; ++i) partModel_.setParameter(i, message.read<uint8_t>());
  for (int plane = 0; plane < Model::PLANES - 1; ++plane) readPlane(message, partModel_, plane);
  return true;
}

bool ForceTorqueCompensationJointFileHandler::parseLastPart(lowlevelinterface::serdes::Message& message) {
  if (message.remainingPayload() < PART1_SIZE) {
    if (message.remainingPayload() == 0) return false;
    utility::log(utility::LOG_WARNING, "ForceTorqueCompensationJointFileHandler::%s: part 1 of %u bytes dropped",
                 "parsePart", message.remainingPayload());
    return false;
  }
  utility::AutoLock lock(mutex_);
  readPlane(message, partModel_, Model::PLANES - 1);
  // The raw bytes are kept for the checksum, while the text is made from a terminated copy. If all
  // 32 bytes are filled, the last one is overwritten by the zero and the text has 31 characters;
  // otherwise it ends at the first zero.
  for (uint32_t i = 0; i < SERIAL_SIZE; ++i) downloadedSerial_[i] = message.read<uint8_t>();
  char serial[SERIAL_SIZE];
  std::memcpy(serial, downloadedSerial_.data(), SERIAL_SIZE);
  serial[SERIAL_SIZE - 1] = '\0';
  const int64_t timeStamp = static_cast<int64_t>(message.read<uint64_t>());
  std::array<double, 6> wrench{};
  for (double& value : wrench) value = static_cast<double>(message.read<float>());
  // The model from both parts, the time stamp, the errors and the serial replace the old file in
  // one step under the lock, so getCompensation copies either the old data or the new, not a
  // mixture.
  downloaded_ = Data(partModel_, timeStamp, wrench, std::string(serial, strnlen(serial, SERIAL_SIZE)));
  return true;
}

bool ForceTorqueCompensationJointFileHandler::parsePart(lowlevelinterface::serdes::Message& message, uint8_t,
                                                        uint32_t part) {
  switch (part) {
    case 0:
      return parseModelPart(message);
    case 1:
      if (!parseLastPart(message)) return false;
      // The checksum follows the content of part 1, so it can be read only after parseLastPart has
      // moved the read position past the wrench errors. A dropped part leaves the earlier checksum
      // as it was.
      setReceivedChecksum(message.read<uint32_t>());
      return true;
    default:
      utility::log(utility::LOG_WARNING, "ForceTorqueCompensationJointFileHandler::%s: Unhandled part %02X", "parsePart",
                   part);
      return false;
  }
}

uint32_t ForceTorqueCompensationJointFileHandler::computeDownloadedChecksum() {
  // Over the serial bytes as received: a file whose serial filled all 32
  // bytes still checks, though its text comes back cut to 31 characters.
  utility::AutoLock lock(mutex_);
  return checksumOf(downloaded_, lastPartBytes(downloaded_, downloadedSerial_));
}

bool ForceTorqueCompensationJointFileHandler::verifyUpload() {
  utility::AutoLock lock(mutex_);
  // downloaded_ is the last file parsed in full, so the answer says something about an upload only
  // once the file has been read back after writing.
  return downloaded_ == toUpload_;
}

void ForceTorqueCompensationJointFileHandler::sendPart(lowlevelinterface::RobotDataData& record, uint32_t part) {
  // Held while the part is built, so startUpload cannot replace toUpload_ between the content of
  // part 1 and its checksum.
  utility::AutoLock lock(mutex_);
  if (part == 0) {
    const auto bytes = modelPartBytes(toUpload_.model);
    record.writeBytes(bytes.data(), bytes.size());
  } else if (part == 1) {
    const auto bytes = lastPartBytes(toUpload_);
    record.writeBytes(bytes.data(), bytes.size());
    record.write(computeChecksum(toUpload_));
  } else {
    utility::log(utility::LOG_WARNING,
                 "ForceTorqueCompensationJointFileHandler::%s: Attempted to send invalid part %d to joint %d",
                 "sendPart", static_cast<int>(part), node_ - 1);
  }
}

int32_t ForceTorqueCompensationJointFileHandler::getCompensation(Data& data) const {
  utility::AutoLock lock(mutex_);
  // The data is copied whatever the result is, so a caller must see DOWNLOAD_VALID before using
  // it, as step does.
  data = downloaded_;
  return getDownloadResult();
}

void ForceTorqueCompensationJointFileHandler::startUpload(const Data& data) {
  {
    // toUpload_ has to be complete before beginUpload, because sendPart takes its bytes from
    // there. The inner block releases the lock before that call.
    utility::AutoLock lock(mutex_);
    toUpload_ = data;
    // The file holds at most 31 characters of the serial.
    if (toUpload_.tool_serial_from_meas.size() > SERIAL_SIZE - 1) toUpload_.tool_serial_from_meas.resize(SERIAL_SIZE - 1);
  }
  beginUpload();
  utility::log(utility::LOG_INFO,
               "ForceTorqueCompensationJointFileHandler::%s: Initialised Compensation Data to save in joint %d",
               "startUpload", node_ - 1);
}

// ---- ForceTorqueCompensationFileHandler -----------------------------------------------

ForceTorqueCompensationFileHandler::ForceTorqueCompensationFileHandler(
    const configuration::IJointConf* jointConfiguration, IForceTorqueCompensationSensor& sensor,
    configuration::JointModel* jointModels, std::string localFilePath)
    : FileHandler(shared::filetype::ForceTorqueCompensation),
      sensor_(sensor),
      jointModels_(jointModels),
      localFilePath_(std::move(localFilePath)) {
  // The device handler must be added before startDownload, which resets only the handlers that
  // exist by then.
  addDeviceHandler(std::make_unique<ForceTorqueCompensationJointFileHandler>());
  setJointConfiguration(jointConfiguration);
  // Removes the copy left by an earlier run, so that it does not remain when no valid download
  // follows. A file that is not there counts as success; another failure is logged and
  // construction goes on.
  if (::unlink(localFilePath_.c_str()) != 0 && errno != ENOENT) {
    utility::log(utility::LOG_WARNING, "ForceTorqueCompensationFileHandler::%s: could not delete %s (%s)",
                 "ForceTorqueCompensationFileHandler", localFilePath_.c_str(), std::strerror(errno));
  }
  startDownload();
  pendingApply_.store(true);
}

ForceTorqueCompensationJointFileHandler* ForceTorqueCompensationFileHandler::jointHandler() const {
  if (getDeviceHandlerCount() == 0) return nullptr;
  // The cast gives null for a handler of another type, which callers must test. The const_cast
  // lets const methods such as getCompensation share this lookup with startUpload, which changes
  // the handler.
  return dynamic_cast<ForceTorqueCompensationJointFileHandler*>(
      const_cast<DeviceFileHandler*>(&getDeviceHandler(0)));
}

int32_t ForceTorqueCompensationFileHandler::getCompensation(Data& data) const {
  ForceTorqueCompensationJointFileHandler* joint = jointHandler();
  if (joint == nullptr) {
    utility::log(utility::LOG_ERROR, "Failed to cast joint handler to ForceTorqueCompensationJointFileHandler");
    return DeviceFileHandler::DOWNLOAD_NO_FILE;
  }
  return joint->getCompensation(data);
}

void ForceTorqueCompensationFileHandler::startUpload(const Data& data) {
  if (ForceTorqueCompensationJointFileHandler* joint = jointHandler()) {
    // Started before the state changes: a step that saw the uploading state while the joint
    // handler was still idle would take the upload as complete.
    joint->startUpload(data);
  } else {
    utility::log(utility::LOG_ERROR, "Failed to cast joint handler to ForceTorqueCompensationJointFileHandler");
  }
  setState(STATE_UPLOADING);
}

std::string ForceTorqueCompensationFileHandler::jointSerial() const {
  if (jointModels_ == nullptr) return {};
  const configuration::JointModelH5* joint = jointModels_->getJointModel(5);
  return joint != nullptr ? joint->getSerialNumber() : std::string();
}

void ForceTorqueCompensationFileHandler::step() {
  // Sampled before the base step, since that is where a finished upload turns into idle. Only the
  // step that makes this change sees uploadFinished as true; in the next one wasUploading is
  // already false.
  const bool wasUploading = isUploading();
  FileHandler::step();
  const bool uploadFinished = wasUploading && isIdle();
  // The start-up hand-over is attempted once the sensor has a model, whether
  // or not joint 6 has answered by then.
  const bool startUpReady = pendingApply_.load() && sensor_.isModelLoaded();
  if (!startUpReady && !uploadFinished) return;
  Data data;
  if (getCompensation(data) == DeviceFileHandler::DOWNLOAD_VALID) {
    // The sensor gets the downloaded copy, not the data passed to startUpload, and keeps it even
    // if writing the local file fails.
    sensor_.setCompensationModel(data.model);
    if (!data.write(sensor_.getToolIdentifier(), jointSerial(), localFilePath_)) {
      utility::log(utility::LOG_WARNING, "ForceTorqueCompensationFileHandler::%s: could not write %s", "step",
                   localFilePath_.c_str());
    }
  }
  // Cleared whether or not the data was valid, so the start-up hand-over is tried once; after
  // that, only a finished upload brings the code above into action again.
  pendingApply_.store(false);
}

// ---- ForceTorqueCompensationHandlerThread ---------------------------------------------

ForceTorqueCompensationHandlerThread::ForceTorqueCompensationHandlerThread(FileHandler& handler) : handler_(handler) {
  thread_.init(this, utility::PThread::SCHEDULER_OTHER, 0, "FTDevCompHandler", STACK_SIZE);
}

// The thread uses this object and the referenced handler, so it is stopped before the members go
// away, and the handler must outlive this object.
ForceTorqueCompensationHandlerThread::~ForceTorqueCompensationHandlerThread() { stop(); }

void ForceTorqueCompensationHandlerThread::start() {
  if (thread_.isRunning()) return;
  // Both leftovers of an earlier stop are cleared before the thread starts: a set stop_ would end
  // the loop before its first step, and an old wake signal would cut the first sleep short.
  stop_.store(false);
  wake_.clear();
  thread_.start();
}

void ForceTorqueCompensationHandlerThread::stop() {
  // The callback signals wake_, so a thread asleep in poll can leave at once instead of sleeping
  // out its interval.
  lowlevelinterface::stopThread(
      stop_, running_, thread_, STOP_POLLS, STOP_POLL_US,
      [](void* self) { static_cast<ForceTorqueCompensationHandlerThread*>(self)->wake_.signal(); }, this);
  // A cancelled thread did not get to clear its flag.
  running_.store(false);
}

void* ForceTorqueCompensationHandlerThread::run() {
  // Cancellable only while it sleeps: a step holds the handler's locks.
  lowlevelinterface::disableCancellation();
  running_.store(true);
  while (!stop_.load()) {
    handler_.step();
    // Tested again after the step, so that a stop requested during it ends the loop without
    // another sleep.
    if (stop_.load()) break;
    pollfd wake{wake_.fd(), POLLIN, 0};
    {
      // poll takes milliseconds, hence the division of STEP_US by 1000. The block closes the
      // window as soon as poll returns, before the next step can take a lock.
      lowlevelinterface::CancellationWindow window;
      ::poll(&wake, 1, STEP_US / 1000);
    }
  }
  running_.store(false);
  return nullptr;
}

}  // namespace dev
